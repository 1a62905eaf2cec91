#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tolva/models/file_mapping.hpp"
#include "tolva/models/model_error.hpp"
#include "tolva/models/siglip_vision_config.hpp"
#include "tolva/tensor-file/tensor_descriptor.hpp"
#include "tolva/tensor-file/tensor_index.hpp"

namespace tolva {

// An opened, validated SigLIP vision checkpoint: the vision configuration, a
// read-only mapping of model.safetensors and the header index that validation
// built over it, which the parameter count reads. Move-only; destroying it
// unmaps the file. `with_tensor` and `tensor_shape` parse the header afresh.
class SiglipWeights {
 public:
  // What `open` maps of model.safetensors: the whole file, or only its length
  // and header, which is all that validation and the count read. Header only,
  // `mapping()` is those bytes and `with_tensor` gives every tensor empty data;
  // results and failures are otherwise the same, and a program that needs no
  // values spares itself unmapping gigabytes.
  enum class Mapping { whole_file, header_only };

  // Reads MODEL_DIRECTORY/config.json, maps MODEL_DIRECTORY/model.safetensors,
  // validates the checkpoint and emits the "loaded" event.
  static std::expected<SiglipWeights, ModelError> open(std::string_view model_directory,
                                                       Mapping mapping = Mapping::whole_file);

  SiglipWeights(SiglipWeights&&) noexcept = default;
  SiglipWeights& operator=(SiglipWeights&&) noexcept = default;
  SiglipWeights(const SiglipWeights&) = delete;
  SiglipWeights& operator=(const SiglipWeights&) = delete;

  const SiglipVisionConfig& config() const { return config_; }
  std::span<const std::uint8_t> mapping() const { return mapping_.bytes(); }

  // Proves the configuration usable and every required tensor present with
  // its exact shape, in a fixed order; the first failure is returned. The
  // header is parsed once, at the first lookup.
  std::expected<void, ModelError> validate() const;
  std::expected<void, ModelError> require_shape(std::string_view name, std::span<const std::uint64_t> expected) const;

  // Calls `operation` with the named tensor's descriptor; its result (a
  // std::expected<T, ModelError>) is the result.
  template <class Operation>
  std::invoke_result_t<Operation, TensorDescriptor> with_tensor(std::string_view name, Operation&& operation) const {
    auto index = TensorIndex::parse_header(mapping_.bytes(), file_size_);
    if (!index) return std::unexpected(ModelError(std::move(index.error())));
    auto tensor = index->find(name);
    if (!tensor) return std::unexpected(ModelError(std::move(tensor.error())));
    return std::forward<Operation>(operation)(std::move(*tensor));
  }

  std::expected<std::vector<std::uint64_t>, ModelError> tensor_shape(std::string_view name) const;

  // image_size / patch_size, the remainder dropped.
  std::uint64_t patch_grid() const;
  // patch_grid squared; a square beyond 64 bits is a fatal error.
  std::uint64_t sequence_length() const;

  // Elements of every tensor named "vision_model.…", whatever its type,
  // counted from the index that `open` validated (the header is not parsed again).
  std::expected<std::uint64_t, ModelError> vision_parameter_count() const;

 private:
  SiglipWeights(FileMapping mapping, std::uint64_t file_size, SiglipVisionConfig config)
      : mapping_(std::move(mapping)), file_size_(file_size), config_(config) {}

  // `validate`, handing back the index that the walk looked the tensors up in.
  std::expected<TensorIndex, ModelError> validated_index() const;

  // The index views the mapping's bytes. A move hands the mapping over without
  // moving those bytes, so the views stay valid; declared after the mapping, the
  // index is destroyed first.
  FileMapping mapping_;
  std::uint64_t file_size_ = 0;  // of model.safetensors, which the mapping may hold only the start of
  SiglipVisionConfig config_;
  TensorIndex index_;
};

}  // namespace tolva
