/*
 * Writes the value statistics of a checkpoint as JSON. write_values_json writes null when there
 * are no values. Otherwise it writes an object with scanned_bytes, skipped_tensors and a "tensors"
 * object keyed by tensor name, whose values come from write_statistics_json. That function builds
 * each statistics object as raw text in a single written_value call.
 */
#include "tolva/cli/values_json.hpp"

#include "tolva/cli/number_text.hpp"

namespace tolva::cli {

void write_statistics_json(JsonWriter& json, const TensorStatistics& statistics) {
  // Written whole: a report of a million tensors has a million of these.
  json.written_value([&](std::string& out) {
    // Each key string carries its own leading brace or comma, so the lambdas need no state to
    // place separators.
    const auto count = [&](std::string_view key, std::uint64_t value) {
      out += key;
      append_decimal(out, value);
    };
    const auto real = [&](std::string_view key, const std::optional<double>& value) {
      out += key;
      // A min, max, mean or std that is absent, as when no finite value was seen, is written as
      // null.
      if (value) {
        append_json_real(out, *value);
      } else {
        out += "null";
      }
    };
    count("{\"nan\":", statistics.nan);
    count(",\"pos_inf\":", statistics.pos_inf);
    count(",\"neg_inf\":", statistics.neg_inf);
    count(",\"zeros\":", statistics.zeros);
    count(",\"huge\":", statistics.huge);
    real(",\"min\":", statistics.min);
    real(",\"max\":", statistics.max);
    real(",\"mean\":", statistics.mean);
    real(",\"std\":", statistics.std);
    out += '}';
  });
}

void write_values_json(JsonWriter& json, const CheckpointValues* values) {
  if (values == nullptr) {
    json.null();
    return;
  }
  json.begin_object();
  json.key("scanned_bytes").number(values->scanned_bytes);
  json.key("skipped_tensors").number(values->skipped_tensors);
  json.key("tensors").begin_object();
  for (const ScannedTensor& tensor : values->tensors) {
    json.key(tensor.name);
    write_statistics_json(json, tensor.statistics);
  }
  // The first call closes "tensors", the second the outer object.
  json.end_object();
  json.end_object();
}

}  // namespace tolva::cli
