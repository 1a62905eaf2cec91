#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::cli {

// One option of a subcommand: a flag, or an option that takes a value.
struct OptionSpec {
  std::string_view names;       // as the help writes them: "--json", "-j,--jobs"
  std::string_view value_name;  // "N" for an option that takes a value; empty for a flag
  std::string_view help;
};

// A subcommand, for its parser and its help text. Every subcommand also has
// -h,--help and -V,--version.
struct CommandSpec {
  std::string_view name;         // "check"
  std::string_view description;  // the first line of its help
  std::string_view positional;   // "MODEL_DIRECTORY": required
  bool repeated_positional = false;  // one or more of it, or exactly one
  std::string_view positional_help;
  std::span<const OptionSpec> options;
};

// The program: its subcommands and the texts of its help.
struct ProgramSpec {
  std::string_view name;  // "tolva"
  std::string_view description;
  std::string_view footer;  // the last paragraph of every help text
  std::span<const CommandSpec> commands;
};

// A command line as parsed.
struct ParsedCommandLine {
  enum class Action { run, help, version };
  Action action = Action::run;
  const CommandSpec* command = nullptr;  // null only for the program's own help and version
  std::vector<std::string_view> positionals;
  // Per option of the command, in the order of its options: the value last
  // given ("" for a flag), or nothing when the option is absent.
  std::vector<std::optional<std::string_view>> options;

  bool given(std::size_t option) const { return options[option].has_value(); }
};

// A command line that cannot be run: written as one line, status 2.
struct UsageError {
  std::string command;  // "tolva check"
  std::string problem;  // "unknown option '-x'"

  // "tolva check: unknown option '-x' (see 'tolva check --help')\n"
  std::string message() const;
};

// Parses the arguments after the program's name. Options and positionals may
// come in any order; "--" ends the options. A long option's value follows it
// or an "="; a short one's follows it or is attached ("-j2"); short flags may
// be grouped ("-qj2"). -h/--help anywhere asks for the help text and wins over
// every error, then -V/--version. The views point into `arguments`.
std::expected<ParsedCommandLine, UsageError> parse_command_line(const ProgramSpec& program,
                                                                std::span<const char* const> arguments);

// The help text of the program (`command` null) or of one subcommand.
std::string help_text(const ProgramSpec& program, const CommandSpec* command);

}  // namespace tolva::cli
