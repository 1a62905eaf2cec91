#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include "tolva/cli/command_line.hpp"

namespace tolva::cli {

// A whole number from 1 in decimal, without a sign, that fits an unsigned:
// the value of --jobs and of --timeout.
std::optional<unsigned> whole_number_from_1(std::string_view text);

// --timeout, of every command that reads URLs: one text, one default, one rule.
inline constexpr OptionSpec kTimeoutOption = {
    "--timeout", "SECONDS", "URLs: the longest wait to connect or for a stalled transfer (default: 30)"};
inline constexpr std::chrono::seconds kDefaultTimeout{30};

// The value of --timeout as given (`value` empty when it is absent: the
// default) for `command` ("tolva check"); a usage error when it is not a
// whole number from 1.
std::expected<std::chrono::seconds, UsageError> timeout_option(std::string_view command,
                                                              std::optional<std::string_view> value);

}  // namespace tolva::cli
