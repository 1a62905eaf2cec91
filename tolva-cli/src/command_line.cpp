// The `tolva` command line, parsed by hand: an option library would bring the
// C++ streams and their locale into every run, and their start-up alone took
// a third of the time of a whole check.
#include "tolva/cli/command_line.hpp"

#include <algorithm>

namespace tolva::cli {
namespace {

// Parses the `tolva` arguments against a ProgramSpec and builds help text from the same spec.
// parse_command_line reads program-level options up to the subcommand name, then hands the
// remaining arguments to SubcommandParser. That parser fills ParsedCommandLine with positionals
// and one optional value slot per option, in the command's option order. Both stages keep reading
// after an error, so a later help or version request still wins, and only the first error is
// reported as a UsageError. help_text aligns its rows on a 30-character left column through
// append_row.
constexpr std::string_view kHelpLine = "Print this help message and exit";
constexpr std::string_view kVersionLine = "Display program version information and exit";
// The help's left column: two spaces and 28 characters.
constexpr std::size_t kNameColumn = 30;

// Whether `names` ("-j,--jobs") lists `name` ("-j" or "--jobs").
bool names_include(std::string_view names, std::string_view name) {
  // Splits on commas and compares whole pieces. For "-j,--jobs" and "--jobs", "-j" fails, the
  // prefix "-j," is dropped, and "--jobs" matches; "--job" would match nothing.
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    if (names.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return false;
}

// The first long name ("--jobs"), or the only name.
std::string_view long_name(std::string_view names) {
  const std::size_t at = names.find("--");
  // For "-j,--jobs", at is 3 and no comma follows, so the oversized length is clamped by substr
  // and the result is "--jobs". With no "--", as in "-q", the whole string is returned.
  return at == std::string_view::npos ? names : names.substr(at, names.find(',', at) - at);
}

void append_row(std::string& out, std::string_view left, std::string_view help) {
  out += "  ";
  out += left;
  // A left column of 28 or more characters fills the 30-character column, so the help moves to the
  // next line, indented 30. A 27-character name gets a single space before its help.
  if (left.size() + 2 >= kNameColumn) {
    out += '\n';
    out.append(kNameColumn, ' ');
  } else {
    out.append(kNameColumn - 2 - left.size(), ' ');
  }
  out += help;
  out += '\n';
}

// Reads the arguments of one subcommand.
class SubcommandParser {
 public:
  SubcommandParser(const ProgramSpec& program, const CommandSpec& command, ParsedCommandLine& out)
      : command_(command), out_(out) {
    out_.command = &command;
    // There is one slot per option, in spec order: nullopt means the option was not given, and a
    // flag that was given gets an empty string.
    out_.options.assign(command.options.size(), std::nullopt);
    command_name_ = std::string(program.name) + " " + std::string(command.name);
  }

  std::expected<ParsedCommandLine, UsageError> parse(std::span<const char* const> arguments) {
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const std::string_view argument = arguments[i];
      // A lone "-" and any argument after "--" are positionals, as is any argument not starting
      // with '-'.
      if (options_ended || argument == "-" || !argument.starts_with('-')) {
        out_.positionals.push_back(argument);
      } else if (argument == "--") {
        options_ended = true;
      } else if (argument.starts_with("--")) {
        read_long(argument, arguments, i);
      } else {
        read_short(argument, arguments, i);
      }
    }
    // The outcome is decided in this order: help, then version, then the first recorded error,
    // then a missing positional, then an extra positional when only one is allowed.
    if (help_) {
      out_.action = ParsedCommandLine::Action::help;
    } else if (version_) {
      out_.action = ParsedCommandLine::Action::version;
    } else if (!error_.empty()) {
      return fail(error_);
    } else if (out_.positionals.empty()) {
      return fail(std::string(command_.positional) + " is required");
    } else if (!command_.repeated_positional && out_.positionals.size() > 1) {
      return fail("unexpected argument '" + std::string(out_.positionals[1]) + "'");
    }
    // out_ refers to the caller's ParsedCommandLine, which is moved into the result.
    return std::move(out_);
  }

 private:
  std::unexpected<UsageError> fail(std::string problem) const {
    return std::unexpected(UsageError{command_name_, std::move(problem)});
  }

  // Only the first error is told; the scan goes on for -h and -V.
  void note_error(std::string problem) {
    if (error_.empty()) error_ = std::move(problem);
  }

  std::optional<std::size_t> option_named(std::string_view name) const {
    for (std::size_t i = 0; i < command_.options.size(); ++i) {
      if (names_include(command_.options[i].names, name)) return i;
    }
    return std::nullopt;
  }

  // The value of an option that takes one: attached, or the next argument.
  void take_value(std::size_t option, std::optional<std::string_view> attached,
                  std::span<const char* const> arguments, std::size_t& i) {
    if (attached) {
      out_.options[option] = *attached;
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken even if it starts with '-', so "--jobs -q" sets jobs to "-q".
      out_.options[option] = std::string_view(arguments[++i]);
    } else {
      const OptionSpec& wanted = command_.options[option];
      note_error(std::string(long_name(wanted.names)) + ": 1 required " + std::string(wanted.value_name) + " missing");
    }
  }

  void read_long(std::string_view argument, std::span<const char* const> arguments, std::size_t& i) {
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const std::optional<std::string_view> attached =
        equals == std::string_view::npos ? std::nullopt : std::optional(argument.substr(equals + 1));
    // "--help=x" still counts as a help request, and the attached value is ignored.
    if (name == "--help" || name == "--version") {
      (name == "--help" ? help_ : version_) = true;
      return;
    }
    const std::optional<std::size_t> option = option_named(name);
    if (!option) {
      // The error quotes the whole argument, including any "=value" part.
      note_error("unknown option '" + std::string(argument) + "'");
    } else if (!command_.options[*option].value_name.empty()) {
      take_value(*option, attached, arguments, i);
    } else if (attached) {
      note_error("option '" + std::string(name) + "' takes no value");
    } else {
      out_.options[*option] = "";
    }
  }

  // "-q", or a group of short options of which the last may take a value.
  void read_short(std::string_view argument, std::span<const char* const> arguments, std::size_t& i) {
    // For example, "-qj4" sets the flag q and gives j the attached value "4", while "-jq" gives j
    // the value "q".
    for (std::size_t k = 1; k < argument.size(); ++k) {
      const char letter = argument[k];
      if (letter == 'h' || letter == 'V') {
        (letter == 'h' ? help_ : version_) = true;
        continue;
      }
      const std::string name{'-', letter};
      const std::optional<std::size_t> option = option_named(name);
      if (!option) {
        // A lone short option quotes the whole argument; inside a group, only the unknown letter
        // is quoted. Reading of the group stops at the unknown letter.
        note_error("unknown option '" + (argument.size() == 2 ? std::string(argument) : name) + "'");
        return;
      }
      if (command_.options[*option].value_name.empty()) {
        out_.options[*option] = "";
        continue;
      }
      const std::string_view rest = argument.substr(k + 1);
      take_value(*option, rest.empty() ? std::nullopt : std::optional(rest), arguments, i);
      // A value-taking option consumes the rest of the group, so nothing after it is read as an
      // option.
      return;
    }
  }

  const CommandSpec& command_;
  ParsedCommandLine& out_;
  std::string command_name_;
  bool help_ = false;
  bool version_ = false;
  std::string error_;
};

}  // namespace

std::string UsageError::message() const {
  // For example: "tolva check: unknown option '-x' (see 'tolva check --help')", followed by a
  // newline.
  return command + ": " + problem + " (see '" + command + " --help')\n";
}

std::expected<ParsedCommandLine, UsageError> parse_command_line(const ProgramSpec& program,
                                                                std::span<const char* const> arguments) {
  ParsedCommandLine parsed;
  const auto program_error = [&](std::string problem) {
    return std::unexpected(UsageError{std::string(program.name), std::move(problem)});
  };
  // Before the subcommand only the program's own options may come.
  bool version = false;
  std::string error;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Help returns at once, ahead of any error already recorded.
    if (argument == "-h" || argument == "--help") {
      parsed.action = ParsedCommandLine::Action::help;
      return parsed;
    }
    if (argument == "-V" || argument == "--version") {
      version = true;
    } else if (argument.starts_with('-') && argument != "-") {
      if (error.empty()) error = "unknown option '" + std::string(argument) + "'";
    } else {
      // Once version is requested, the first non-option argument ends the loop, and version is
      // returned without looking up or parsing the subcommand.
      if (version) break;
      // An unknown program-level option is reported only on reaching a subcommand name or the end
      // of the arguments, because a later -h or -V would take precedence.
      if (!error.empty()) return program_error(std::move(error));
      const auto command = std::find_if(program.commands.begin(), program.commands.end(),
                                        [&](const CommandSpec& candidate) { return candidate.name == argument; });
      if (command == program.commands.end()) return program_error("unknown command '" + std::string(argument) + "'");
      // The subcommand parser receives only the arguments after the subcommand name.
      return SubcommandParser(program, *command, parsed).parse(arguments.subspan(i + 1));
    }
  }
  if (version) {
    parsed.action = ParsedCommandLine::Action::version;
    return parsed;
  }
  if (!error.empty()) return program_error(std::move(error));
  return program_error("a subcommand is required");
}

// A null command gives the program's help with its subcommand list; a non-null command gives that
// command's usage, positional and options.
std::string help_text(const ProgramSpec& program, const CommandSpec* command) {
  std::string out;
  if (command == nullptr) {
    out += program.description;
    out += "\nUsage: ";
    out += program.name;
    out += " [OPTIONS] SUBCOMMAND\n\nOptions:\n";
    append_row(out, "-h,--help", kHelpLine);
    append_row(out, "-V,--version", kVersionLine);
    out += "\nSubcommands:\n";
    for (const CommandSpec& command_spec : program.commands) append_row(out, command_spec.name, command_spec.description);
  } else {
    out += command->description;
    out += "\nUsage: ";
    out += program.name;
    out += ' ';
    out += command->name;
    out += " [OPTIONS] ";
    out += command->positional;
    if (command->repeated_positional) out += "...";
    out += "\n\nPositionals:\n";
    append_row(out, std::string(command->positional) + (command->repeated_positional ? " ... REQUIRED" : " REQUIRED"),
               command->positional_help);
    out += "\nOptions:\n";
    append_row(out, "-h,--help", kHelpLine);
    for (const OptionSpec& option : command->options) {
      append_row(out, option.value_name.empty() ? std::string(option.names)
                                                : std::string(option.names) + " " + std::string(option.value_name),
                 option.help);
    }
    // -V is listed last, after the command's own options, although the parser accepts it anywhere.
    append_row(out, "-V,--version", kVersionLine);
  }
  out += '\n';
  out += program.footer;
  out += '\n';
  return out;
}

}  // namespace tolva::cli
