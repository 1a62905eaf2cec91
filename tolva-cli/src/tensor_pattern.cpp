/*
 * Groups a listing of tensors into patterns whose names differ only in all-digit dot-separated
 * parts, and merges the value statistics of two scans. fold_layer_numbers_into turns each
 * all-digit part into '#', and fold_tensor_patterns uses that folded name as a key. Tensors under
 * one key with the same element type and shape share one pattern, which sums their count, elements
 * and bytes and records their indices in the listing. combine_statistics adds the counters of two
 * summaries and merges their extremes, mean and standard deviation.
 */
#include "tolva/cli/tensor_pattern.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tolva::cli {
namespace {

// The number of values the mean and std describe: the elements less NaNs and both infinities.
std::uint64_t finite_count(const TensorStatistics& s) { return s.elements - s.nan - s.pos_inf - s.neg_inf; }

// An absent side yields the other one, so two absent sides yield an absent extreme.
std::optional<double> combined_extreme(const std::optional<double>& a, const std::optional<double>& b, bool lowest) {
  if (!a) return b;
  if (!b) return a;
  return lowest ? std::min(*a, *b) : std::max(*a, *b);
}

}  // namespace

namespace {

// Fills a caller's buffer, cleared first, so a loop over many names can reuse its capacity. For
// example "vision_model.encoder.layers.11.mlp" becomes "vision_model.encoder.layers.#.mlp". A part
// such as "layer0" or an empty part between two dots is not all digits and is copied unchanged.
void fold_layer_numbers_into(std::string& folded, std::string_view name) {
  folded.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const bool number = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    folded += number ? std::string_view("#") : part;
    // Returning after the last part keeps a trailing dot off the result; a name ending in '.'
    // yields an empty last part, so its dot stays.
    if (dot == std::string_view::npos) return;
    folded += '.';
    start = dot + 1;
  }
}

}  // namespace

std::string fold_layer_numbers(std::string_view name) {
  std::string folded;
  // Each all-digit run shrinks to one '#', so the result never outgrows the name.
  folded.reserve(name.size());
  fold_layer_numbers_into(folded, name);
  return folded;
}

std::vector<TensorPattern> fold_tensor_patterns(std::span<const ListedTensor> tensors) {
  std::vector<TensorPattern> patterns;
  // Folded name → the patterns of that name (one per element type and shape), in first order.
  std::unordered_map<std::string, std::vector<std::size_t>> found;
  std::string folded;
  for (std::size_t t = 0; t < tensors.size(); ++t) {
    const ListedTensor& tensor = tensors[t];
    fold_layer_numbers_into(folded, tensor.name);
    // operator[] makes an empty list the first time a folded name is seen.
    std::vector<std::size_t>& named = found[folded];
    const auto same = std::find_if(named.begin(), named.end(), [&](std::size_t p) {
      return patterns[p].dtype == tensor.dtype && std::ranges::equal(patterns[p].shape, tensor.shape);
    });
    std::size_t number = 0;
    if (same == named.end()) {
      number = patterns.size();
      named.push_back(number);
      // The three zero totals and the empty member list are raised just below, so the first tensor
      // is counted like every later one.
      patterns.push_back(
          TensorPattern{folded, 0, tensor.dtype, {tensor.shape.begin(), tensor.shape.end()}, 0, 0, {}});
    } else {
      number = *same;
    }
    // Taken only after push_back, which can reallocate patterns and leave an earlier reference
    // dangling.
    TensorPattern& group = patterns[number];
    ++group.count;
    group.elements += tensor.elements;
    group.bytes += tensor.bytes;
    group.members.push_back(t);
  }
  return patterns;
}

TensorStatistics combine_statistics(const TensorStatistics& a, const TensorStatistics& b) {
  if (!a.scanned) return b;
  if (!b.scanned) return a;
  TensorStatistics sum;
  sum.scanned = true;
  sum.elements = a.elements + b.elements;
  sum.nan = a.nan + b.nan;
  sum.pos_inf = a.pos_inf + b.pos_inf;
  sum.neg_inf = a.neg_inf + b.neg_inf;
  sum.zeros = a.zeros + b.zeros;
  sum.huge = a.huge + b.huge;
  sum.min = combined_extreme(a.min, b.min, true);
  sum.max = combined_extreme(a.max, b.max, false);
  if (a.mean && b.mean) {
    // Each side's sum of squared deviations, moved to the common mean.
    const double na = static_cast<double>(finite_count(a));
    const double nb = static_cast<double>(finite_count(b));
    const double n = na + nb;
    // Example: a mean 1 over 1 value and b mean 3 over 1 value give n 2 and mean 1 + 2 × 0.5 = 2.
    // With both std 0, squares = 1 + 1 = 2 and std = sqrt(2 / 2) = 1.
    const double mean = *a.mean + (*b.mean - *a.mean) * (nb / n);
    const double squares = na * (a.std.value_or(0) * a.std.value_or(0)) + nb * (b.std.value_or(0) * b.std.value_or(0)) +
                           na * (*a.mean - mean) * (*a.mean - mean) + nb * (*b.mean - mean) * (*b.mean - mean);
    sum.mean = mean;
    sum.std = std::sqrt(squares / n);
  } else {
    // Only one side, or neither, has a mean: its mean and std are kept as they are.
    sum.mean = a.mean ? a.mean : b.mean;
    sum.std = a.mean ? a.std : b.std;
  }
  return sum;
}

}  // namespace tolva::cli
