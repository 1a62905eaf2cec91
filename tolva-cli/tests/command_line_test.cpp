// The command-line parser on a small program of two subcommands: what each
// form of argument gives, the one-line usage errors and the help layout.

#include "tolva/cli/command_line.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tolva::cli {
namespace {

// Each option has its names, a value placeholder (empty for a flag) and its help text; only --json
// has no short name.
constexpr std::array<OptionSpec, 3> kRunOptions = {{
    {"--json", "", "One line of JSON"},
    {"-j,--jobs", "N", "Work in parallel"},
    {"-q,--quiet", "", "Say less"},
}};
// run accepts several THINGs (THING... in its help), while show takes a single PATH, so a second
// argument is an error. show has no options of its own, so --json is unknown there.
constexpr std::array<CommandSpec, 2> kCommands = {{
    {"run", "Run the things", "THING", true, "What to run", kRunOptions},
    {"show", "Show one thing", "PATH", false, "What to show", {}},
}};
// Program name, description, the closing line shown at the foot of the help texts below, and the
// subcommands.
constexpr ProgramSpec kProgram = {"prog", "Does things.", "See prog(1).", kCommands};

// Everything a parse gives, on one line, so that a table of cases compares exactly.
std::string outcome(std::vector<const char*> arguments) {
  // A failed parse carries the full usage message, trailing newline included, which the cases
  // compare whole.
  const auto parsed = parse_command_line(kProgram, arguments);
  if (!parsed) return "error: " + parsed.error().message();
  std::string text;
  switch (parsed->action) {
    case ParsedCommandLine::Action::help:
      text = "help";
      break;
    case ParsedCommandLine::Action::version:
      text = "version";
      break;
    case ParsedCommandLine::Action::run:
      text = "run";
      break;
  }
  // A dash stands for no command, as when -h or -V comes before any subcommand.
  text += " " + (parsed->command == nullptr ? std::string("-") : std::string(parsed->command->name));
  for (std::string_view positional : parsed->positionals) text += " <" + std::string(positional) + ">";
  // Options are listed in spec order, not command-line order, with an empty value after = for a
  // flag. So -qj 2 gives -j,--jobs=2 before -q,--quiet=.
  for (std::size_t i = 0; i < parsed->options.size(); ++i) {
    if (parsed->given(i)) text += " " + std::string(parsed->command->options[i].names) + "=" + std::string(*parsed->options[i]);
  }
  return text;
}

// A later --jobs overrides an earlier one, and a value-taking option consumes the next argument
// even if it starts with a dash. After --, every argument is positional, another -- included, and
// a lone dash is positional too. --jobs= is accepted with an empty value. Help and version win
// over unknown options, and help wins over version.
TEST(CommandLine, ReadsEveryFormOfOptionAndPositional) {
  const struct {
    std::vector<const char*> arguments;
    std::string expected;
  } cases[] = {
      {{"run", "a"}, "run run <a>"},
      {{"run", "--json", "a", "b", "-q"}, "run run <a> <b> --json= -q,--quiet="},
      {{"run", "-j", "3", "a"}, "run run <a> -j,--jobs=3"},
      {{"run", "-j3", "a"}, "run run <a> -j,--jobs=3"},
      {{"run", "--jobs=3", "a"}, "run run <a> -j,--jobs=3"},
      {{"run", "--jobs", "3", "a", "--jobs", "4"}, "run run <a> -j,--jobs=4"},
      {{"run", "-qj", "2", "a"}, "run run <a> -j,--jobs=2 -q,--quiet="},
      {{"run", "-qj2", "a"}, "run run <a> -j,--jobs=2 -q,--quiet="},
      {{"run", "-j", "-1", "a"}, "run run <a> -j,--jobs=-1"},
      {{"run", "a", "--", "-x", "--json", "--"}, "run run <a> <-x> <--json> <-->"},
      {{"run", "-"}, "run run <->"},
      {{"run", "--jobs="}, "error: prog run: THING is required (see 'prog run --help')\n"},
      {{"show", "p"}, "run show <p>"},
      {{"--help"}, "help -"},
      {{"-h", "run"}, "help -"},
      {{"--version"}, "version -"},
      {{"-V", "run", "a"}, "version -"},
      {{"run", "a", "-h"}, "help run <a>"},
      {{"run", "--bogus", "--help"}, "help run"},
      {{"run", "-V", "--bogus"}, "version run"},
      {{"run", "-V", "--help"}, "help run"},
      {{"run", "-qV"}, "version run -q,--quiet="},
      {{"--bogus", "-V"}, "version -"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.arguments), c.expected);
}

// Each message names the program, plus the subcommand once one is read, and reports only the first
// problem. With --bogus and -x only --bogus is reported, and in the cluster -qx the unknown -x. A
// missing value is reported under the option's long name, whichever form was typed.
TEST(CommandLine, UsageErrorsNameTheCommandAndTheFirstProblem) {
  const struct {
    std::vector<const char*> arguments;
    std::string expected;
  } cases[] = {
      {{}, "prog: a subcommand is required (see 'prog --help')\n"},
      {{"walk"}, "prog: unknown command 'walk' (see 'prog --help')\n"},
      {{"--bogus", "run", "a"}, "prog: unknown option '--bogus' (see 'prog --help')\n"},
      {{"run"}, "prog run: THING is required (see 'prog run --help')\n"},
      {{"run", "--"}, "prog run: THING is required (see 'prog run --help')\n"},
      {{"run", "a", "--bogus", "-x"}, "prog run: unknown option '--bogus' (see 'prog run --help')\n"},
      {{"run", "a", "-x"}, "prog run: unknown option '-x' (see 'prog run --help')\n"},
      {{"run", "a", "-qx"}, "prog run: unknown option '-x' (see 'prog run --help')\n"},
      {{"run", "a", "--json=yes"}, "prog run: option '--json' takes no value (see 'prog run --help')\n"},
      {{"run", "a", "--jobs"}, "prog run: --jobs: 1 required N missing (see 'prog run --help')\n"},
      {{"run", "a", "-j"}, "prog run: --jobs: 1 required N missing (see 'prog run --help')\n"},
      {{"show", "a", "b"}, "prog show: unexpected argument 'b' (see 'prog show --help')\n"},
      {{"show", "--json", "a"}, "prog show: unknown option '--json' (see 'prog show --help')\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.arguments), "error: " + c.expected);
}

// Program help lists only -h and -V, then the subcommands. Command help puts its own options
// between -h and -V in the order given, adds N after a value-taking option, and marks a repeatable
// positional with ... and REQUIRED. Names are padded to one help column.
TEST(CommandLine, HelpTextsInColumns) {
  EXPECT_EQ(help_text(kProgram, nullptr),
            "Does things.\n"
            "Usage: prog [OPTIONS] SUBCOMMAND\n"
            "\n"
            "Options:\n"
            "  -h,--help                   Print this help message and exit\n"
            "  -V,--version                Display program version information and exit\n"
            "\n"
            "Subcommands:\n"
            "  run                         Run the things\n"
            "  show                        Show one thing\n"
            "\n"
            "See prog(1).\n");
  EXPECT_EQ(help_text(kProgram, &kCommands[0]),
            "Run the things\n"
            "Usage: prog run [OPTIONS] THING...\n"
            "\n"
            "Positionals:\n"
            "  THING ... REQUIRED          What to run\n"
            "\n"
            "Options:\n"
            "  -h,--help                   Print this help message and exit\n"
            "  --json                      One line of JSON\n"
            "  -j,--jobs N                 Work in parallel\n"
            "  -q,--quiet                  Say less\n"
            "  -V,--version                Display program version information and exit\n"
            "\n"
            "See prog(1).\n");
  // A name as wide as the column puts its help on the next line.
  constexpr std::array<CommandSpec, 1> wide = {{{"w", "W", "A_VERY_LONG_POSITIONAL", true, "Help", {}}}};
  const std::string text = help_text(ProgramSpec{"p", "P", "F", wide}, &wide[0]);
  EXPECT_NE(text.find("  A_VERY_LONG_POSITIONAL ... REQUIRED\n                              Help\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace tolva::cli
