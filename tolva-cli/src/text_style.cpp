/*
 * Decides whether standard output gets terminal colour escapes and wraps text in them.
 * for_standard_output turns colour off when NO_COLOR is set and non-empty, when TERM is "dumb", or
 * when standard output is not a terminal. paint then appends either the bare text or an escape,
 * the text and a reset.
 */
#include "tolva/cli/text_style.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tolva::cli {
namespace {

std::string_view escape_of(Colour colour) {
  switch (colour) {
    case Colour::bold: return "\x1b[1m";
    case Colour::red: return "\x1b[1;31m";
    case Colour::yellow: return "\x1b[33m";
    case Colour::green: return "\x1b[32m";
    case Colour::cyan: return "\x1b[36m";
    case Colour::dim: return "\x1b[2m";
  }
  return "";
}

}  // namespace

TextStyle TextStyle::for_standard_output() {
  const char* no_colour = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset.
  const bool refused = no_colour != nullptr && no_colour[0] != '\0';
  // A dumb terminal shows escape sequences as text.
  const char* terminal = std::getenv("TERM");
  const bool dumb = terminal != nullptr && std::string_view(terminal) == "dumb";
  return TextStyle(!refused && !dumb && ::isatty(STDOUT_FILENO) == 1);
}

void TextStyle::paint(std::string& out, Colour colour, std::string_view text) const {
  if (!colour_) {
    out += text;
    return;
  }
  out += escape_of(colour);
  out += text;
  // The reset closes each painted piece, so the colour does not run into the text after it.
  out += "\x1b[0m";
}

}  // namespace tolva::cli
