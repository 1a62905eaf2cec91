/*
 * Defines the finding codes and their severities. The X-macro list is expanded twice, into the
 * FindingCode enumerators and into the entries of kFindingCodes, so both follow the same order. An
 * enumerator's underlying value is therefore the index of its own entry, and finding_code_info
 * finds the entry by a cast with no search. Adding a line to the list grows the enum and the table
 * together, so they cannot get out of step.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tolva {

// The three levels take the values 0, 1 and 2, in the order error, warning, note.
enum class Severity : std::uint8_t { error, warning, note };

// "error", "warning", "note".
std::string_view severity_name(Severity severity);

// Every finding a check can make, one line each: the enumerator, its code
// name (stable and kebab-case: scripts and the JSON output rely on it), its
// default severity and what it means. Adding a finding is a line here and the
// check that makes it; the renderers and the manual page's test follow.
#define TOLVA_FINDING_CODES(X)                                                                                   \
  X(io, "io", error, "a file cannot be opened or read, or changed while being read")                           \
  X(remote, "remote", error, "a remote file cannot be read: the server's answer or the network error")       \
  X(config_json, "config-json", error, "config.json is not valid JSON or a key has a value of the wrong type")  \
  X(config_model_type, "config-model-type", error, "model_type is missing and nothing else tells the layout")     \
  X(config_invalid, "config-invalid", error, "the configuration cannot describe a working model")              \
  X(not_siglip, "not-siglip", error, "the checkpoint is another kind of model (CLIP, or another model_type)")   \
  X(pickle_only, "pickle-only", error, "the only weights are a pickled PyTorch file, which is never opened")   \
  X(config_weights_mismatch, "config-weights-mismatch", error, "a configuration key disagrees with the weights") \
  X(header, "header", error, "a weight file fails a header check; its tensors cannot be checked")              \
  X(index_json, "index-json", error, "the shard index is not valid JSON or has no weight_map of strings")      \
  X(shard_missing, "shard-missing", error, "the index names a shard file that is not in the directory")        \
  X(index_tensor_missing, "index-tensor-missing", error, "the index maps a tensor to a shard that lacks it")    \
  X(duplicate_tensor, "duplicate-tensor", error, "a tensor is in two shards or twice in one header")           \
  X(missing_tensor, "missing-tensor", error, "a tensor the architecture needs is absent")                      \
  X(wrong_shape, "wrong-shape", error, "a tensor has another shape than the configuration implies")            \
  X(non_float, "non-float", error, "a parameter is not of a real floating-point element type")                 \
  X(nan, "nan", error, "a tensor holds NaN values")                                                             \
  X(inf, "inf", error, "a tensor holds infinite values")                                                        \
  X(huge_values, "huge-values", warning, "a tensor holds finite values of magnitude above 1e30")               \
  X(all_zero, "all-zero", warning, "every value of a tensor is zero (a note below two dimensions)")            \
  X(index_unlisted, "index-unlisted", warning, "a shard holds a tensor that the index does not list")          \
  X(index_total_size, "index-total-size", warning, "metadata.total_size differs from the tensors' bytes")      \
  X(shard_unreferenced, "shard-unreferenced", warning, "a .safetensors file that the index does not name")     \
  X(index_ignored, "index-ignored", warning, "model.safetensors and a shard index are both present")           \
  X(unexpected_tensor, "unexpected-tensor", warning, "a tensor the architecture does not use")                 \
  X(mixed_dtype, "mixed-dtype", warning, "parameters are stored in more than one floating-point type")         \
  X(unknown_architecture, "unknown-architecture", warning,                                                       \
    "the timm architecture named is not in tolva's table; the vision geometry is read from the weights")        \
  X(config_default, "config-default", note, "a configuration key is left out and its default is used") \
  X(unlisted, "unlisted", note, "the server gives no listing: shard-unreferenced is not checked")

// The enumerators take the list's first column in list order, numbered from 0. For example, io is
// 0, remote is 1 and config_json is 2. kFindingCodes relies on this numbering.
enum class FindingCode : std::uint8_t {
// Only the enumerator column is kept. The comma after the last one is allowed in an enum.
#define TOLVA_FINDING_ENUMERATOR(enumerator, name, severity, meaning) enumerator,
  // The list ends with a line continuation into this line, so the whole list expands in place
  // here.
  TOLVA_FINDING_CODES(TOLVA_FINDING_ENUMERATOR)
#undef TOLVA_FINDING_ENUMERATOR
};

// One table row: the code, its kebab-case name, its default severity and its one-line meaning, all
// taken from the same list line.
struct FindingCodeInfo {
  FindingCode code;
  std::string_view name;
  Severity severity;  // the default; a check may give another (all-zero of a vector is a note)
  std::string_view meaning;
};

// Each row is built from the same list line as its enumerator, so kFindingCodes[i].code is the
// enumerator whose value is i. std::array deduces its size from the initializer, so the table
// grows with the list.
inline constexpr std::array kFindingCodes = {
#define TOLVA_FINDING_INFO(enumerator, name, severity, meaning) \
  FindingCodeInfo{FindingCode::enumerator, name, Severity::severity, meaning},
    TOLVA_FINDING_CODES(TOLVA_FINDING_INFO)
#undef TOLVA_FINDING_INFO
};

// The code must be one of the listed enumerators, because its value is used directly as the index.
// For example, FindingCode::remote is 1, so this returns row 1: name "remote", severity error.
// Being constexpr, it also works at compile time.
constexpr const FindingCodeInfo& finding_code_info(FindingCode code) {
  return kFindingCodes[static_cast<std::size_t>(code)];
}

// "missing-tensor" for FindingCode::missing_tensor.
constexpr std::string_view finding_code_name(FindingCode code) { return finding_code_info(code).name; }

}  // namespace tolva
