/*
 * Writes a tensor listing as one JSON object: the path, whether it is sharded, the files with
 * their sizes, then either the folded patterns or every tensor, the totals overall and by element
 * type, and the errors. It ends with a newline and a flush. Without a value scan,
 * append_tensor_object builds each tensor's object directly as text and reuses each file's name
 * already encoded as a JSON string. With a scan, JsonWriter writes each member and write_values
 * adds the statistics. The string overload renders into a fresh TextOutput and returns its text.
 */
#include <string>
#include <vector>

#include "tolva/cli/json_writer.hpp"
#include "tolva/cli/number_text.hpp"
#include "tolva/cli/tensor_listing_render.hpp"
#include "tolva/cli/tensor_pattern.hpp"
#include "tolva/cli/values_json.hpp"

namespace tolva::cli {
namespace {

// Used for the overall totals and for each element type's, so both kinds of object carry the same
// three members.
void write_totals(JsonWriter& json, const DtypeTotals& totals) {
  json.key("tensors").number(totals.tensors);
  json.key("elements").number(totals.elements);
  json.key("bytes").number(totals.bytes);
}

// "values": the statistics, or null without a scan or for an element type not scanned.
void write_values(JsonWriter& json, const TensorListing& listing, const ListingRenderOptions& options,
                  std::span<const std::size_t> tensors) {
  json.key("values");
  if (options.values == nullptr) {
    json.null();
    return;
  }
  // The statistics of all the given tensors are combined into one, so a pattern's members share a
  // single "values" entry.
  const TensorStatistics statistics = listed_statistics(listing, *options.values, tensors);
  if (statistics.scanned) {
    write_statistics_json(json, statistics);
  } else {
    json.null();
  }
}

// A tensor's object without values, as JsonWriter writes it member by member.
void append_tensor_object(std::string& text, const ListedTensor& tensor, std::string_view file_name) {
  text += R"({"name":)";
  append_json_string(text, tensor.name);
  text += R"(,"dtype":")";
  text += element_type_name(tensor.dtype);  // plain upper-case ASCII
  text += R"(","shape":[)";
  for (std::size_t i = 0; i < tensor.shape.size(); ++i) {
    if (i != 0) text += ',';
    append_decimal(text, tensor.shape[i]);
  }
  text += R"(],"elements":)";
  append_decimal(text, tensor.elements);
  text += R"(,"bytes":)";
  append_decimal(text, tensor.bytes);
  text += R"(,"file":)";
  // file_name is already a quoted and escaped JSON string, so it is appended as it is.
  text += file_name;
  text += R"(,"offset":)";
  append_decimal(text, tensor.offset);
  // Always null here, because this form is used only when no scan was made; write_values would
  // also write null then.
  text += R"(,"values":null})";
}

}  // namespace

void render_tensor_listing_json(const TensorListing& listing, const ListingRenderOptions& options, TextOutput& out) {
  JsonWriter json(out);
  json.begin_object();
  json.key("path").string(listing.path);
  json.key("sharded").boolean(listing.sharded);
  json.key("files").begin_array();
  for (const CheckedWeightFile& file : listing.files) {
    json.begin_object();
    json.key("name").string(file.name);
    json.key("bytes").number(file.file_size);
    json.end_object();
  }
  json.end_array();

  if (options.pattern) {
    json.key("patterns").begin_array();
    for (const TensorPattern& pattern : fold_tensor_patterns(listing.tensors)) {
      json.begin_object();
      json.key("pattern").string(pattern.pattern);
      json.key("count").number(pattern.count);
      json.key("dtype").string(element_type_name(pattern.dtype));
      json.key("shape").numbers(pattern.shape);
      json.key("elements").number(pattern.elements);
      json.key("bytes").number(pattern.bytes);
      write_values(json, listing, options, pattern.members);
      json.end_object();
    }
  } else {
    json.key("tensors").begin_array();
    // Each file's name as JSON, written once: a listing can hold a million tensors.
    std::vector<std::string> file_names;
    // emplace_back gives an empty string for append_json_string to fill, so file_names[f] matches
    // listing.files[f] and tensor.file indexes it.
    for (const CheckedWeightFile& file : listing.files) append_json_string(file_names.emplace_back(), file.name);
    for (std::size_t t = 0; t < listing.tensors.size(); ++t) {
      const ListedTensor& tensor = listing.tensors[t];
      if (options.values == nullptr) {
        // The whole object goes into the output in one piece through written_value.
        json.written_value([&](std::string& text) { append_tensor_object(text, tensor, file_names[tensor.file]); });
        continue;
      }
      json.begin_object();
      json.key("name").string(tensor.name);
      json.key("dtype").string(element_type_name(tensor.dtype));
      json.key("shape").numbers(tensor.shape);
      json.key("elements").number(tensor.elements);
      json.key("bytes").number(tensor.bytes);
      json.key("file").string(listing.files[tensor.file].name);
      json.key("offset").number(tensor.offset);
      // {&t, 1} is a span holding only this tensor's index, so the values are this tensor's alone.
      write_values(json, listing, options, {&t, 1});
      json.end_object();
    }
  }
  // Both branches open an array, and this one call closes whichever was opened.
  json.end_array();

  json.key("totals").begin_object();
  write_totals(json, listing.totals());
  json.key("by_dtype").begin_object();
  // totals_by_dtype returns a std::map, so the by_dtype keys come out sorted by type name, and
  // only types with at least one tensor appear.
  for (const auto& [dtype, totals] : listing.totals_by_dtype()) {
    json.key(dtype).begin_object();
    write_totals(json, totals);
    json.end_object();
  }
  json.end_object();
  json.end_object();

  json.key("errors").begin_array();
  for (const std::string& error : listing.errors) json.string(error);
  json.end_array();
  json.end_object();
  // The newline goes straight into the output's text after the closed object, and flush then sends
  // it all.
  out.text() += '\n';
  out.flush();
}

std::string render_tensor_listing_json(const TensorListing& listing, const ListingRenderOptions& options) {
  TextOutput out;
  render_tensor_listing_json(listing, options, out);
  // Moving the text out avoids copying a listing that can be very large.
  return std::move(out.text());
}

}  // namespace tolva::cli
