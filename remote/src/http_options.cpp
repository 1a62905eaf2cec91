/*
 * Builds HttpOptions from environment variables read through a given lookup, which lets tests pass
 * their own; the form without arguments uses getenv. A variable set to the empty string counts as
 * unset. TOLVA_TOKEN wins over TOLVA_TOKEN_FILE, and CURL_CA_BUNDLE over SSL_CERT_FILE. A token
 * from either source is checked before it is kept, and the errors name the variable or the path
 * but not the token.
 */
#include "tolva/remote/http_options.hpp"

#include <cstdlib>
#include <fstream>

namespace tolva {

namespace {

// Tokens are a few hundred bytes; anything much larger is not one.
constexpr std::size_t kLongestTokenFile = 64 * 1024;

std::string_view trim_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::expected<std::string, std::string> read_token_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("TOLVA_TOKEN_FILE: cannot open ") + path);
  // One byte more than the limit is asked for, so a count above kLongestTokenFile shows the file
  // is too large without reading all of it.
  std::string text(kLongestTokenFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::unexpected(std::string("TOLVA_TOKEN_FILE: cannot read ") + path);
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kLongestTokenFile)
    return std::unexpected(std::string("TOLVA_TOKEN_FILE: ") + path + " is too large for a token");
  // Trimming comes before the check, so a trailing newline is accepted; an empty or all-space file
  // gives an empty token, which is_valid_token refuses.
  return std::string(trim_space(text));
}

}  // namespace

bool is_valid_token(std::string_view token) {
  if (token.empty()) return false;
  for (const char c : token) {
    // Refuses controls, space, DEL and bytes above 0x7F; where char is signed those high bytes are
    // negative and fail the first test.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

std::expected<HttpOptions, std::string> http_options_from_environment(
    const std::function<const char*(const char*)>& get_variable) {
  HttpOptions options;
  const auto value = [&](const char* name) -> std::optional<std::string> {
    const char* text = get_variable(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string(text);
  };
  if (auto token = value("TOLVA_TOKEN")) {
    if (!is_valid_token(*token)) return std::unexpected("TOLVA_TOKEN holds spaces or characters a header cannot carry");
    options.token = std::move(token);
  } else if (auto path = value("TOLVA_TOKEN_FILE")) {
    auto token = read_token_file(path->c_str());
    if (!token) return std::unexpected(token.error());
    if (!is_valid_token(*token)) {
      return std::unexpected("TOLVA_TOKEN_FILE: " + *path + " holds spaces or characters a header cannot carry");
    }
    options.token = std::move(*token);
  }
  if (auto bundle = value("CURL_CA_BUNDLE")) {
    options.extra_ca_bundle = std::move(bundle);
  } else if (auto file = value("SSL_CERT_FILE")) {
    options.extra_ca_bundle = std::move(file);
  }
  return options;
}

std::expected<HttpOptions, std::string> http_options_from_environment() {
  return http_options_from_environment([](const char* name) { return std::getenv(name); });
}

}  // namespace tolva
