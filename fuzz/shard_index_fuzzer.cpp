// The reader of model.safetensors.index.json: any bytes as the index. An error
// renders as one line at a position inside the input; an accepted index maps
// each tensor once, to a plain file name of the model directory; the same
// bytes read from an open file (which the reader closes) give the same result,
// and so does the exact reader alone: the one-pass reader never disagrees.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "fuzz_check.hpp"
#include "fuzz_input_file.hpp"
#include "index_text_reading.hpp"
#include "tolva/models/safetensors_index_file.hpp"

namespace {

using namespace tolva;
using tolva::fuzz::as_text;

std::string describe(const SafetensorsIndexFile& index) {
  std::string text = "ok " + (index.total_size() ? std::to_string(*index.total_size()) : std::string("-"));
  for (const WeightMapEntry& entry : index.weight_map()) {
    FUZZ_CHECK(entry.shard_number < index.shard_names().size(), "a shard number beyond the shards");
    const std::string_view tensor = index.tensor(entry);
    text += " " + quoted(tensor) + "=" + quoted(index.shard(entry)) + "#" + std::to_string(entry.shard_number);
    FUZZ_CHECK(index.find(tensor) == &entry, "a tensor its own table does not find: " + quoted(tensor));
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = as_text(data, size);
  const auto from_bytes = read_safetensors_index(std::span<const std::uint8_t>(data, size));
  std::string expected;
  if (from_bytes) {
    std::unordered_set<std::string_view> tensors;
    for (const WeightMapEntry& entry : from_bytes->weight_map()) {
      const std::string_view tensor = from_bytes->tensor(entry);
      FUZZ_CHECK(tensors.insert(tensor).second, "a tensor mapped twice: " + quoted(tensor));
      const std::string_view shard = from_bytes->shard(entry);
      FUZZ_CHECK(!shard.empty() && shard != "." && shard != ".." && shard.find('/') == std::string_view::npos &&
                     shard.find('\0') == std::string_view::npos,
                 "a shard that is not a plain file name: " + quoted(shard));
    }
    expected = describe(*from_bytes);
  } else {
    fuzz::check_positioned_error(from_bytes.error(), input);
    expected = from_bytes.error().to_string();
  }
  const int fd = fuzz::memory_file_of(input, "model.safetensors.index.json");
  const auto from_file = read_safetensors_index(UniqueFd(fd));
  FUZZ_CHECK(fuzz::is_closed(fd), "the reader left the file open");
  std::string got;
  if (from_file) {
    got = describe(*from_file);
  } else {
    const auto* json = std::get_if<JsonError>(&from_file.error());
    FUZZ_CHECK(json != nullptr, "an I/O error from a memory file");
    got = json->to_string();
  }
  FUZZ_CHECK(expected == got, "bytes: " + expected + "\n  file:  " + got);

  const auto text = std::make_shared<const std::string>(input);
  const auto exact = read_index_text(text, *text, ReaderChoice::exact_only);
  const std::string exactly = exact ? describe(*exact) : exact.error().to_string();
  FUZZ_CHECK(expected == exactly, "one pass: " + expected + "\n  exact:    " + exactly);
  return 0;
}
