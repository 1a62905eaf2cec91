/*
 * Plans the weight files of a checkpoint. The result is either one unsharded file holding every
 * tensor, or a numbered set of shards plus a JSON index that maps each tensor name to its shard
 * file. split_tensors cuts the tensor list, in order, into contiguous runs balanced by byte
 * length. plan_weight_files turns those runs into shard files, then applies any requested faults:
 * dropped shards, tensors copied into the next shard, index entries that point to the wrong shard
 * or are left out, an overridden total size, and an extra single file. Empty stray files are
 * appended last. Option checks in the sharded branch run before any file entry is built, and every
 * problem comes back as an error message.
 */
#include "tolva/tools/shard_plan.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

#include "json_text.hpp"

namespace tolva {
namespace {

// True when any option asks for something only a sharded set can show; stray files are left out
// because they are allowed next to a single file.
bool has_faults(const ShardOptions& options) {
  return options.single_file_too || !options.drop.empty() || !options.misplace.empty() ||
         !options.duplicate.empty() || !options.unlist.empty() || options.total_size.has_value();
}

// Writes the index by hand; the entries come out in the map's key order, so they are sorted by
// tensor name.
std::string index_json(const std::map<std::string_view, std::string>& weight_map,
                       std::uint64_t total_size) {
  std::string out = "{\n  \"metadata\": {\n    \"total_size\": ";
  out += std::to_string(total_size);
  out += "\n  },\n  \"weight_map\": {";
  bool first = true;
  for (const auto& [name, file] : weight_map) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    append_json_string(out, name);
    out += ": ";
    append_json_string(out, file);
  }
  // An empty map closes on the same line, giving "weight_map": {}.
  out += first ? "}\n}\n" : "\n  }\n}\n";
  return out;
}

}  // namespace

// Numbers are 1-based and padded to five digits, so shard 3 of 12 is
// model-00003-of-00012.safetensors.
std::string shard_file_name(std::uint32_t number, std::uint32_t count) {
  char name[64];
  std::snprintf(name, sizeof name, "model-%05u-of-%05u.safetensors", number, count);
  return name;
}

std::expected<std::vector<std::vector<PlannedTensor>>, std::string> split_tensors(
    std::span<const PlannedTensor> tensors, std::span<const std::uint64_t> byte_lengths,
    std::uint32_t count) {
  // Each shard must get at least one tensor, so an empty tensor list is refused for every count.
  if (count == 0 || count > tensors.size()) {
    return std::unexpected("cannot split " + std::to_string(tensors.size()) + " tensors into " +
                           std::to_string(count) + " shards");
  }
  // A shard ends once the bytes before the next tensor reach its share of
  // the total, or when every tensor left is needed to give each later
  // shard one; no shard stays empty.
  long double total = 0;
  // byte_lengths is read at the same index as tensors; summing in long double keeps the total from
  // wrapping.
  for (std::uint64_t length : byte_lengths) total += static_cast<long double>(length);
  std::vector<std::vector<PlannedTensor>> shards(count);
  long double before = 0;  // bytes of the tensors already placed
  std::size_t shard = 0;
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    // The last shard takes whatever is left, and a shard is never closed while empty.
    if (shard + 1 < count && !shards[shard].empty()) {
      const std::size_t left = tensors.size() - i;
      const std::size_t later_shards = count - shard - 1;
      // The cumulative target for shards 0 through shard. With lengths 10, 10, 10, 10 and count 2,
      // the target is 20: the first shard takes two tensors (before reaches 20), and the last two
      // tensors go to the second shard.
      const long double share = total * static_cast<long double>(shard + 1) / count;
      // The left == later_shards case forces a move so that each remaining shard still gets
      // exactly one tensor.
      if (left == later_shards || before >= share) ++shard;
    }
    shards[shard].push_back(tensors[i]);
    before += static_cast<long double>(byte_lengths[i]);
  }
  return shards;
}

std::expected<ShardedWeights, std::string> plan_weight_files(
    std::span<const PlannedTensor> tensors, std::span<const std::uint64_t> byte_lengths,
    const ShardOptions& options) {
  ShardedWeights weights;
  // Stray files must be plain names inside the directory that do not collide with the single
  // weights file or the index.
  for (const std::string& name : options.stray_files) {
    if (name.empty() || name.find('/') != std::string::npos || name == single_weights_file ||
        name == shard_index_file) {
      return std::unexpected("invalid stray file name " + json_quoted(name));
    }
  }
  if (options.count == 0) {
    // A count of 0 means unsharded, where none of the shard faults can be expressed.
    if (has_faults(options)) {
      return std::unexpected(std::string("the faults of a sharded set need shards"));
    }
    weights.files.push_back({std::string(single_weights_file),
                             std::vector<PlannedTensor>(tensors.begin(), tensors.end())});
  } else {
    auto runs = split_tensors(tensors, byte_lengths, options.count);
    if (!runs) return std::unexpected(std::move(runs.error()));
    const std::uint32_t count = options.count;
    // Keyed by views of the caller's names, which outlive every copy made here.
    std::map<std::string_view, std::uint32_t> shard_of;  // from 0
    // split_tensors keeps the tensor order, so walking the runs in order while advancing next
    // pairs each tensor with its 0-based shard; if a name repeats, the first shard it appears in
    // is kept.
    std::size_t next = 0;
    for (std::uint32_t s = 0; s < count; ++s) {
      for (std::size_t k = 0; k < (*runs)[s].size(); ++k) shard_of.emplace(tensors[next++].name, s);
    }
    const auto check_names = [&](const std::vector<std::string>& names,
                                 std::string_view what) -> std::expected<void, std::string> {
      for (const std::string& name : names) {
        if (!shard_of.contains(name)) {
          return std::unexpected("no tensor " + json_quoted(name) + " to " + std::string(what));
        }
      }
      return {};
    };
    // Each fault list is checked against the known names, and the first unknown name is reported.
    for (const auto& [names, what] :
         {std::pair{&options.misplace, "misplace"}, std::pair{&options.duplicate, "duplicate"},
          std::pair{&options.unlist, "leave out of the index"}}) {
      if (auto checked = check_names(*names, what); !checked) return std::unexpected(checked.error());
    }
    // Both faults target shard (home + 1) % count, which with one shard is the home shard itself.
    if ((!options.misplace.empty() || !options.duplicate.empty()) && count < 2) {
      return std::unexpected(std::string("moving a tensor to another shard needs two shards"));
    }
    // Drop numbers are 1-based, like the file names.
    for (std::uint32_t number : options.drop) {
      if (number == 0 || number > count) {
        return std::unexpected("no shard " + std::to_string(number) + " of " +
                               std::to_string(count) + " to drop");
      }
    }

    for (std::uint32_t s = 0; s < count; ++s) {
      const bool dropped =
          std::find(options.drop.begin(), options.drop.end(), s + 1) != options.drop.end();
      // A dropped shard keeps its entry and its tensors; only the third field records the drop.
      weights.files.push_back({shard_file_name(s + 1, count), std::move((*runs)[s]), !dropped});
    }
    for (const std::string& name : options.duplicate) {
      // files[home] is the home shard because the shard files were pushed first, in order; the
      // tensor is always found there, since its name came from that run.
      const std::uint32_t home = shard_of.at(name);
      const auto& home_tensors = weights.files[home].tensors;
      const auto tensor = std::find_if(home_tensors.begin(), home_tensors.end(),
                                       [&](const PlannedTensor& t) { return t.name == name; });
      // The copy goes to the next shard, and the last shard wraps around to the first.
      weights.files[(home + 1) % count].tensors.push_back(*tensor);
    }

    // The real byte total, which the index uses unless options.total_size overrides it.
    std::uint64_t total_size = 0;
    for (std::uint64_t length : byte_lengths) total_size += length;
    std::map<std::string_view, std::string> weight_map;
    // Walks the names in sorted order, skipping those to be left out of the index.
    for (const auto& [name, shard] : shard_of) {
      if (std::find(options.unlist.begin(), options.unlist.end(), name) != options.unlist.end()) {
        continue;
      }
      const bool misplaced = std::find(options.misplace.begin(), options.misplace.end(), name) !=
                             options.misplace.end();
      // Converts a 0-based shard to a 1-based file number, shifting misplaced names by one with
      // wraparound. With 3 shards, shard 2 gives file 3, or file 1 if misplaced.
      weight_map.emplace(name, shard_file_name((misplaced ? shard + 1 : shard) % count + 1, count));
    }
    weights.index = index_json(weight_map, options.total_size.value_or(total_size));
    // The unsharded file is added alongside the shards and holds every tensor.
    if (options.single_file_too) {
      weights.files.push_back({std::string(single_weights_file),
                               std::vector<PlannedTensor>(tensors.begin(), tensors.end())});
    }
  }
  // Stray files come after all weight files in both branches and hold no tensors.
  for (const std::string& name : options.stray_files) weights.files.push_back({name, {}});
  return weights;
}

}  // namespace tolva
