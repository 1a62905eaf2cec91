#include "tolva/cli/values_json.hpp"

namespace tolva::cli {

void write_statistics_json(JsonWriter& json, const TensorStatistics& statistics) {
  json.begin_object();
  json.key("nan").number(statistics.nan);
  json.key("pos_inf").number(statistics.pos_inf);
  json.key("neg_inf").number(statistics.neg_inf);
  json.key("zeros").number(statistics.zeros);
  json.key("huge").number(statistics.huge);
  json.key("min").real_or_null(statistics.min);
  json.key("max").real_or_null(statistics.max);
  json.key("mean").real_or_null(statistics.mean);
  json.key("std").real_or_null(statistics.std);
  json.end_object();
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
  json.end_object();
  json.end_object();
}

}  // namespace tolva::cli
