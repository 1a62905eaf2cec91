/*
 * Turns a CheckReport into one JSON object through a JsonWriter. write_check_report_members writes
 * the members in a fixed order and hands the configured towers, the geometry inferred from
 * tensors, the value scan and the findings to helpers; render_check_report_json adds the enclosing
 * braces, a newline and a flush. A missing config, text tower or inferred tower is written as
 * null, so every key is still present. Findings skip the writer's key calls and go in as raw text,
 * one object at a time. Their code names are therefore inserted without escaping, and a
 * compile-time check limits the characters those names may use.
 */
#include "tolva/cli/check_report_json.hpp"

#include "tolva/cli/number_text.hpp"
#include "tolva/cli/values_json.hpp"

namespace tolva::cli {
namespace {

// Writes null when no configuration could be read. Otherwise it writes the configured geometry,
// with image_size null when unset, beside the vision parameter count taken from the weights.
void write_vision(JsonWriter& json, const CheckReport& report) {
  if (!report.config) {
    json.null();
    return;
  }
  const VisionTowerConfig& vision = report.config->vision;
  json.begin_object();
  json.key("hidden_size").number(vision.hidden_size);
  json.key("intermediate_size").number(vision.intermediate_size);
  json.key("num_hidden_layers").number(vision.num_hidden_layers);
  json.key("num_attention_heads").number(vision.num_attention_heads);
  json.key("num_channels").number(vision.num_channels);
  json.key("image_size").number_or_null(vision.image_size);
  json.key("patch_size").number(vision.patch_size);
  // The sequence length comes from the report, not from the configuration, and is null when the
  // report could not determine it.
  json.key("sequence_length").number_or_null(report.vision_sequence_length);
  json.key("use_head").boolean(vision.use_head);
  json.key("parameters").number(report.parameters.vision);
  json.end_object();
}

void write_text(JsonWriter& json, const CheckReport& report) {
  // Null both when there is no configuration and when the configuration has no text tower, as in a
  // vision-only checkpoint.
  if (!report.config || !report.config->text) {
    json.null();
    return;
  }
  const TextTowerConfig& text = *report.config->text;
  json.begin_object();
  json.key("vocab_size").number(text.vocab_size);
  json.key("hidden_size").number(text.hidden_size);
  json.key("intermediate_size").number(text.intermediate_size);
  json.key("num_hidden_layers").number(text.num_hidden_layers);
  json.key("num_attention_heads").number(text.num_attention_heads);
  json.key("max_position_embeddings").number(text.max_position_embeddings);
  json.key("projection_size").number(text.projection_size);
  json.key("parameters").number(report.parameters.text);
  json.end_object();
}

// The weights' geometry beside the configured one: the same keys, each null
// where no tensor shows it.
void size_or_null(JsonWriter& json, std::string_view key, const std::optional<InferredSize>& size) {
  // Unwraps the InferredSize to its bare value so that number_or_null writes either that value or
  // null.
  json.key(key).number_or_null(size ? std::optional<std::uint64_t>(size->value) : std::nullopt);
}

// The "vision" and "text" keys are always written inside the object, and each is null when the
// weights gave nothing for that tower.
void write_inferred(JsonWriter& json, const CheckReport& report) {
  if (!report.inferred) {
    json.null();
    return;
  }
  json.begin_object();
  json.key("vision");
  if (const auto& vision = report.inferred->vision) {
    json.begin_object();
    size_or_null(json, "hidden_size", vision->hidden_size);
    size_or_null(json, "intermediate_size", vision->intermediate_size);
    size_or_null(json, "num_hidden_layers", vision->num_hidden_layers);
    size_or_null(json, "num_channels", vision->num_channels);
    // image_size is computed by a call rather than stored as an InferredSize, so its optional goes
    // straight to number_or_null.
    json.key("image_size").number_or_null(vision->image_size());
    size_or_null(json, "patch_size", vision->patch_size);
    size_or_null(json, "sequence_length", vision->positions);
    json.key("patch_embedding");
    if (vision->patch_embedding) {
      json.string(patch_embedding_name(*vision->patch_embedding));
    } else {
      json.null();
    }
    json.key("use_head");
    // There are three outcomes: null when the tensors cannot show whether a pooling head exists,
    // otherwise true or false according to whether one was found.
    if (vision->pooling_head_known) {
      json.boolean(vision->pooling_head.has_value());
    } else {
      json.null();
    }
    json.end_object();
  } else {
    json.null();
  }
  json.key("text");
  if (const auto& text = report.inferred->text) {
    json.begin_object();
    size_or_null(json, "vocab_size", text->vocab_size);
    size_or_null(json, "hidden_size", text->hidden_size);
    size_or_null(json, "intermediate_size", text->intermediate_size);
    size_or_null(json, "num_hidden_layers", text->num_hidden_layers);
    size_or_null(json, "max_position_embeddings", text->max_position_embeddings);
    size_or_null(json, "projection_size", text->projection_size);
    json.end_object();
  } else {
    json.null();
  }
  json.end_object();
}

// Code and severity names go into the JSON as they are.
static_assert([] {
  // This loop runs at compile time over kFindingCodes. A name such as "huge-values" passes, while
  // any character other than a lowercase ASCII letter, a digit or '-' fails the build.
  for (const FindingCodeInfo& info : kFindingCodes) {
    for (const char c : info.name) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
  }
  return true;
}());

void append_string_or_null(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

// Absent gives null, an empty vector gives "[]", and {768, 16, 16} gives "[768,16,16]", with no
// spaces.
void append_numbers_or_null(std::string& out, const std::optional<std::vector<std::uint64_t>>& values) {
  if (!values) {
    out += "null";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < values->size(); ++i) {
    if (i != 0) out += ',';
    append_decimal(out, (*values)[i]);
  }
  out += ']';
}

// A shape, or for a configuration key the value (a number, a name or a flag).
void append_compared(std::string& out, const std::optional<std::vector<std::uint64_t>>& shape,
                     const std::optional<ConfigValue>& value) {
  // A shape takes precedence over a value. When both are absent, null is written through
  // append_numbers_or_null. Otherwise the ConfigValue alternative decides the output: a number, a
  // JSON string, or true/false.
  if (shape || !value) {
    append_numbers_or_null(out, shape);
  } else if (const auto* size = std::get_if<std::uint64_t>(&*value)) {
    append_decimal(out, *size);
  } else if (const auto* name = std::get_if<std::string>(&*value)) {
    append_json_string(out, *name);
  } else {
    out += std::get<bool>(*value) ? "true" : "false";
  }
}

// The object of one finding, written in one go: a report can hold millions.
void write_finding(JsonWriter& json, const Finding& finding) {
  // written_value gives direct access to the output buffer. Free-text fields go through
  // append_json_string or append_string_or_null to be escaped, while the severity and code names
  // are copied unescaped.
  json.written_value([&](std::string& out) {
    out += R"({"severity":")";
    out += severity_name(finding.severity);
    out += R"(","code":")";
    out += finding.code_name();
    out += R"(","message":)";
    append_json_string(out, finding.message);
    out += R"(,"tensor":)";
    append_string_or_null(out, finding.tensor);
    out += R"(,"file":)";
    append_string_or_null(out, finding.file);
    out += R"(,"key":)";
    append_string_or_null(out, finding.key);
    out += R"(,"expected":)";
    append_compared(out, finding.expected, finding.expected_value);
    out += R"(,"found":)";
    append_compared(out, finding.found, finding.found_value);
    out += '}';
  });
}

}  // namespace

// Writes the members without the enclosing braces, so the caller supplies the object. "ok" depends
// on strict, and "values" is written even when values is null, leaving write_values_json to decide
// what that means.
void write_check_report_members(JsonWriter& json, const CheckReport& report, bool strict,
                                const CheckpointValues* values) {
  json.key("path").string(report.path);
  json.key("ok").boolean(report.ok(strict));
  json.key("layout").string(layout_name(report.layout));
  json.key("architecture");
  if (report.config) {
    json.string(architecture_name(report.config->architecture));
  } else {
    json.null();
  }
  json.key("files").begin_array();
  for (const WeightFileSummary& file : report.files) {
    json.begin_object();
    json.key("name").string(file.name);
    json.key("bytes").number(file.bytes);
    json.key("tensors").number(file.tensors);
    json.end_object();
  }
  json.end_array();
  json.key("sharded").boolean(report.sharded);
  json.key("vision");
  write_vision(json, report);
  json.key("text");
  write_text(json, report);
  json.key("inferred");
  write_inferred(json, report);
  json.key("parameters").begin_object();
  json.key("vision").number(report.parameters.vision);
  json.key("text").number(report.parameters.text);
  json.key("other").number(report.parameters.other);
  json.key("total").number(report.parameters.total);
  json.end_object();
  json.key("bytes_by_dtype").begin_object();
  for (const auto& [dtype, bytes] : report.bytes_by_dtype) json.key(dtype).number(bytes);
  json.end_object();
  json.key("values");
  write_values_json(json, values);
  json.key("findings").begin_array();
  // Findings are streamed with for_each rather than copied first, so a very large list is written
  // entry by entry.
  report.findings.for_each([&](const Finding& finding) { write_finding(json, finding); });
  json.end_array();
}

void render_check_report_json(const CheckReport& report, bool strict, const CheckpointValues* values,
                              TextOutput& out) {
  JsonWriter json(out);
  json.begin_object();
  write_check_report_members(json, report, strict, values);
  json.end_object();
  // The newline follows the closing brace in the same buffer, and one flush sends the whole
  // document.
  out.text() += '\n';
  out.flush();
}

// The string overload renders into a local TextOutput and moves its accumulated text out as the
// result.
std::string render_check_report_json(const CheckReport& report, bool strict, const CheckpointValues* values) {
  TextOutput out;
  render_check_report_json(report, strict, values, out);
  return std::move(out.text());
}

}  // namespace tolva::cli
