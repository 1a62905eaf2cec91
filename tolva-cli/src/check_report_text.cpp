/*
 * Renders a CheckReport as text for a terminal. In quiet mode it prints one line with the path and
 * the verdict. Otherwise it prints a bold path, label-aligned summary lines for layout,
 * architecture, towers, weight files, element types and value scan, then findings grouped by
 * severity, and finally the verdict again. Counts pass through thousands separators and
 * singular/plural wording, and names taken from the checkpoint pass through printable_text.
 * Everything accumulates in the TextOutput buffer, which is flushed at the end and also while
 * findings are streamed.
 */
#include "tolva/cli/check_report_text.hpp"

#include <fmt/format.h>

#include <string_view>

#include "tolva/cli/number_text.hpp"
#include "tolva/cli/printable_text.hpp"

namespace tolva::cli {
namespace {

using namespace std::string_view_literals;

// Summary lines are "  label" padded to this width, then the text.
constexpr std::size_t kLabelWidth = 17;

// The singular form is used only for exactly 1, so counted(1, "layer", "layers") gives "1 layer",
// while 0 and 12 take the plural.
std::string counted(std::uint64_t count, std::string_view singular, std::string_view plural) {
  return fmt::format("{} {}", with_thousands_separators(count), count == 1 ? singular : plural);
}

void summary_line(std::string& out, std::string_view label, std::string_view text) {
  // Two spaces plus a label left-padded to 15 characters put the text at column 17. A longer label
  // is not cut and pushes the text right. An empty label produces a continuation line aligned
  // under the previous text.
  out += fmt::format("  {:<{}}{}\n", label, kLabelWidth - 2, text);
}

std::string_view architecture_description(Architecture architecture) {
  switch (architecture) {
    case Architecture::siglip: return "siglip (image-text model: vision and text towers)";
    case Architecture::siglip_vision: return "siglip-vision (vision tower alone)";
    case Architecture::siglip2: return "siglip2 (image-text model, variable resolution)";
    case Architecture::siglip2_vision: return "siglip2-vision (vision tower alone, variable resolution)";
  }
  // Reached only for a value outside the listed enumerators, which yields an empty description.
  return "";
}

std::string_view layout_description(CheckpointLayout layout) {
  switch (layout) {
    case CheckpointLayout::transformers: return "transformers (config.json with model_type)";
    case CheckpointLayout::open_clip: return "open_clip (open_clip_config.json, open_clip_model.safetensors)";
    case CheckpointLayout::timm: return "timm (config.json with architecture, the vision tower alone)";
  }
  return "";
}

// Requires report.config to be set, since it is dereferenced without a check; the caller tests it
// first. The image size and patch count are appended only when known, and the class count only
// when non-zero.
void write_towers(std::string& out, const CheckReport& report) {
  const ModelConfig& config = *report.config;
  const VisionTowerConfig& vision = config.vision;
  std::string geometry = fmt::format("hidden {}, intermediate {}, {}, {}, {}", with_thousands_separators(vision.hidden_size),
                                     with_thousands_separators(vision.intermediate_size),
                                     counted(vision.num_hidden_layers, "layer", "layers"),
                                     counted(vision.num_attention_heads, "head", "heads"),
                                     counted(vision.num_channels, "channel", "channels"));
  if (vision.image_size) geometry += fmt::format(", image {}", with_thousands_separators(*vision.image_size));
  geometry += fmt::format(", patch {}", with_thousands_separators(vision.patch_size));
  if (vision.num_patches) geometry += fmt::format(", {}", counted(*vision.num_patches, "patch", "patches"));
  geometry += vision.use_head ? ", pooling head" : ", no pooling head";
  if (vision.num_classes != 0) geometry += fmt::format(", {}", counted(vision.num_classes, "class", "classes"));
  summary_line(out, "vision", geometry);
  // As in the JSON report, the sequence length comes from the report, with "unknown" written in
  // its place.
  std::string sizes = report.vision_sequence_length
                          ? fmt::format("sequence length {}, ", with_thousands_separators(*report.vision_sequence_length))
                          : std::string("sequence length unknown, ");
  sizes += counted(report.parameters.vision, "parameter", "parameters");
  summary_line(out, "", sizes);

  // A vision-only configuration ends here, after its two vision lines.
  if (!config.text) return;
  const TextTowerConfig& text = *config.text;
  summary_line(out, "text",
               fmt::format("vocabulary {}, hidden {}, intermediate {}, {}, {}, projection {}",
                           with_thousands_separators(text.vocab_size), with_thousands_separators(text.hidden_size),
                           with_thousands_separators(text.intermediate_size),
                           counted(text.num_hidden_layers, "layer", "layers"),
                           counted(text.num_attention_heads, "head", "heads"),
                           with_thousands_separators(text.projection_size)));
  summary_line(out, "",
               fmt::format("sequence length {}, {}", with_thousands_separators(text.max_position_embeddings),
                           counted(report.parameters.text, "parameter", "parameters")));
}

void write_weights(std::string& out, const CheckReport& report) {
  const ParameterCounts& parameters = report.parameters;
  summary_line(out, "parameters",
               fmt::format("{} total (vision {}, text {}, other {})", with_thousands_separators(parameters.total),
                           with_thousands_separators(parameters.vision), with_thousands_separators(parameters.text),
                           with_thousands_separators(parameters.other)));

  std::string_view label = report.sharded ? "weight shards" : "weight file";
  if (report.files.empty()) summary_line(out, label, "none read");
  std::size_t name_width = 0;
  // The width is measured on the printable form of each name, because that form is what gets
  // padded below.
  for (const WeightFileSummary& file : report.files) name_width = std::max(name_width, printable_text(file.name).size());
  for (const WeightFileSummary& file : report.files) {
    summary_line(out, label,
                 fmt::format("{:<{}}  {:>10}  {}", printable_text(file.name), name_width, human_byte_size(file.bytes),
                             counted(file.tensors, "tensor", "tensors")));
    label = "";
  }

  std::string types;
  for (const auto& [dtype, bytes] : report.bytes_by_dtype) {
    if (!types.empty()) types += ", ";
    types += fmt::format("{} {}", printable_text(dtype), human_byte_size(bytes));
  }
  // Writes "none" when no element type has any bytes recorded.
  summary_line(out, "element types", types.empty() ? "none" : types);
}

// "values  53.2 KiB scanned in 42 tensors, 1 tensor of a type not scanned".
void write_values(std::string& out, const CheckpointValues& values) {
  std::string text = fmt::format("{} scanned in {}", human_byte_size(values.scanned_bytes),
                                 counted(values.tensors.size(), "tensor", "tensors"));
  // The clause about unscanned types appears only when at least one tensor was skipped.
  if (values.skipped_tensors > 0) {
    text += fmt::format(", {} of a type not scanned", counted(values.skipped_tensors, "tensor", "tensors"));
  }
  summary_line(out, "values", text);
}

// Whether `message` names `subject`. Tensor findings begin with the tensor's
// name, which a report of a million findings asks about on every line.
bool mentions(std::string_view message, std::string_view subject) {
  // An empty subject counts as mentioned, since starts_with("") is true, so an empty file, tensor
  // or key is never printed as a prefix.
  return message.starts_with(subject) || message.find(subject) != std::string_view::npos;
}

// The file, tensor and key a finding concerns, those that its message does not name already.
void append_subject(std::string& out, const Finding& finding) {
  // The order is file, then tensor, then key, each followed by ": ". For example, file
  // "a.safetensors" and a tensor whose name opens the message give "a.safetensors: " followed by
  // the message.
  for (const auto* concerned : {&finding.file, &finding.tensor, &finding.key}) {
    if (*concerned && !mentions(finding.message, **concerned)) {
      append_printable_text(out, **concerned);
      out += ": "sv;
    }
  }
}

void write_findings(TextOutput& output, const CheckReport& report, const TextStyle& style) {
  std::string& out = output.text();
  struct Group {
    Severity severity;
    std::string_view singular, plural;
    Colour colour;
  };
  // Groups print in this order: errors, warnings, notes. A severity with no findings gets no
  // heading line.
  static constexpr Group groups[] = {
      {Severity::error, "error", "errors", Colour::red},
      {Severity::warning, "warning", "warnings", Colour::yellow},
      {Severity::note, "note", "notes", Colour::cyan},
  };
  for (const Group& group : groups) {
    const std::uint64_t count = report.count(group.severity);
    if (count == 0) continue;
    out += "  ";
    style.paint(out, group.colour, counted(count, group.singular, group.plural));
    out += '\n';
    report.findings.for_each_of(group.severity, [&](const Finding& finding) {
      out += "    "sv;
      // Code names are plain ASCII.
      style.paint(out, group.colour, finding.code_name());
      out += "  "sv;
      append_subject(out, finding);
      append_printable_text(out, finding.message);
      out += '\n';
      // Checked after each finding, so a report with millions of lines never builds the whole text
      // in memory first.
      output.flush_if_large();
    });
  }
}

}  // namespace

// A failing report names both counts even when one is zero, as in "FAILED: 3 errors, 0 warnings".
// A passing report gives "OK" or, for example, "OK with 2 warnings".
std::string verdict_text(const CheckReport& report, bool strict) {
  const std::uint64_t errors = report.count(Severity::error);
  const std::uint64_t warnings = report.count(Severity::warning);
  if (!report.ok(strict)) {
    return fmt::format("FAILED: {}, {}", counted(errors, "error", "errors"), counted(warnings, "warning", "warnings"));
  }
  if (warnings == 0) return "OK";
  return fmt::format("OK with {}", counted(warnings, "warning", "warnings"));
}

std::string render_check_report_text(const CheckReport& report, const TextReportOptions& options,
                                     const TextStyle& style) {
  TextOutput out;
  render_check_report_text(report, options, style, out);
  return std::move(out.text());
}

void render_check_report_text(const CheckReport& report, const TextReportOptions& options, const TextStyle& style,
                              TextOutput& output) {
  std::string& out = output.text();
  const std::string verdict = verdict_text(report, options.strict);
  // The verdict is red when the check fails, yellow when it passes with warnings, and green
  // otherwise.
  const Colour verdict_colour =
      !report.ok(options.strict) ? Colour::red : (report.count(Severity::warning) > 0 ? Colour::yellow : Colour::green);
  // Quiet output is one line, "path (layout): verdict", with the layout shown only when
  // options.several_layouts is set. It is flushed immediately.
  if (options.quiet) {
    out += printable_text(report.path);
    if (options.several_layouts) {
      out += " (";
      out += layout_name(report.layout);
      out += ')';
    }
    out += ": ";
    style.paint(out, verdict_colour, verdict);
    out += '\n';
    output.flush();
    return;
  }

  style.paint(out, Colour::bold, printable_text(report.path));
  out += '\n';
  summary_line(out, "layout", layout_description(report.layout));
  if (report.config) {
    std::string architecture(architecture_description(report.config->architecture));
    // Appends the timm trunk name, made printable, after the architecture description when the
    // configuration names one.
    if (report.config->trunk_architecture) architecture += ", timm trunk " + printable_text(*report.config->trunk_architecture);
    summary_line(out, "architecture", architecture);
    write_towers(out, report);
  } else {
    // Names the configuration file that the layout would have read, open_clip_config.json or
    // config.json.
    summary_line(out, "architecture",
                 report.layout == CheckpointLayout::open_clip ? "unknown (open_clip_config.json could not be read)"
                                                              : "unknown (config.json could not be read)");
  }
  write_weights(out, report);
  // The values line appears only when a value scan was passed in.
  if (options.values != nullptr) write_values(out, *options.values);
  write_findings(output, report, style);
  out += "  ";
  style.paint(out, verdict_colour, verdict);
  out += '\n';
  output.flush();
}

}  // namespace tolva::cli
