#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolva/tools/checkpoint_writer.hpp"
#include "tolva/tools/geometry.hpp"

namespace tolva {

// The settings of one tolva-make-checkpoint run.
struct CommandLine {
  bool help = false;
  std::filesystem::path output_directory;
  Geometry geometry = Geometry::tiny();
  bool geometry_named = false;  // --geometry was given
  // --architecture (open_clip and timm, which keep it in options.layouts).
  std::optional<std::string> architecture{};
  CheckpointOptions options{};
  // --values: tensors whose exact bytes are read from a file.
  std::vector<std::pair<std::string, std::filesystem::path>> value_files{};
};

// Parses the arguments after the program name. The preset of --geometry is
// applied first and the single-size options on top of it, whatever their
// order; the error is one line without the program name.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args);

std::string_view usage_text();

}  // namespace tolva
