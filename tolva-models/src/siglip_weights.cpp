#include "tolva/models/siglip_weights.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <optional>
#include <string>

#include "tolva/event-log/event_site.hpp"
#include "tolva/models/checkpoint_validation.hpp"
#include "tolva/json/unique_fd.hpp"
#include "tolva/models/fatal_error.hpp"
#include "tolva/models/siglip_config_file.hpp"
#include "tolva/platform/memory_mapping.hpp"

namespace tolva {
namespace {

// The directory and the file name, with a "/" between them unless the
// directory is empty (the working directory) or already ends with one.
std::string join_path(std::string_view directory, std::string_view file) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path += '/';
  path += file;
  return path;
}

std::expected<UniqueFd, IoError> open_read_only(const std::string& path, int extra_flags = 0) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
  if (fd < 0) return std::unexpected(IoError::last());
  return UniqueFd(fd);
}

struct MappedFile {
  MemoryMapping mapping;
  std::uint64_t size = 0;
};

// The whole file, or for a regular file its length and header only (mapped
// at once: they are read whole). Anything else, and a file whose first bytes
// cannot be read, is mapped as a whole, which then fails or parses as it does.
std::expected<MappedFile, IoError> map_weight_file(int fd, SiglipWeights::Mapping mapping) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(IoError::last());
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (mapping == SiglipWeights::Mapping::header_only && S_ISREG(status.st_mode) && size >= 8) {
    std::array<std::uint8_t, 8> first{};
    if (::pread(fd, first.data(), first.size(), 0) == 8) {
      auto head = MemoryMapping::map_to_read(fd, TensorIndex::header_bytes(first, size));
      if (!head) return std::unexpected(head.error());
      return MappedFile{std::move(*head), size};
    }
  }
  auto whole = MemoryMapping::map(fd, size);
  if (!whole) return std::unexpected(whole.error());
  return MappedFile{std::move(*whole), size};
}

}  // namespace

std::expected<SiglipWeights, ModelError> SiglipWeights::open(std::string_view model_directory, Mapping mapping) {
  // Opened and read without blocking: a named pipe is read as far as it holds
  // bytes, so that one without a writer reads as empty, as the null device
  // does, instead of waiting for a writer; a regular file reads the same either way.
  auto config_file = open_read_only(join_path(model_directory, "config.json"), O_NONBLOCK);
  if (!config_file) return std::unexpected(config_file.error());
  // The reader takes the descriptor and closes it before the weight file is opened.
  auto config = SiglipConfigFile::read(std::move(*config_file));
  if (!config) return std::unexpected(std::move(config.error()));

  // Declared before the value so that on failure the mapping goes first, then the handle.
  // Only a regular file can be mapped. Opened without blocking, a named pipe
  // (which would wait for a writer) or a device reaches the mapping at once and
  // fails there; a regular file behaves the same either way.
  auto weight_file = open_read_only(join_path(model_directory, "model.safetensors"), O_NONBLOCK);
  if (!weight_file) return std::unexpected(weight_file.error());
  auto mapped = map_weight_file(weight_file->get(), mapping);
  if (!mapped) return std::unexpected(mapped.error());

  SiglipWeights weights(FileMapping(std::move(mapped->mapping)), mapped->size, config->vision_config);
  auto index = weights.validated_index();
  if (!index) return std::unexpected(std::move(index.error()));
  weights.index_ = std::move(*index);

  static EventSite loaded{Level::Info, "tolva_models",
                          {"message", "image_size", "patch_size", "sequence_length", "hidden_size", "layers", "heads"}};
  if (loaded.enabled()) {
    const SiglipVisionConfig& c = weights.config_;
    const EventField fields[] = {
        {"image_size", c.image_size},         {"patch_size", c.patch_size}, {"sequence_length", weights.sequence_length()},
        {"hidden_size", c.hidden_size},       {"layers", c.num_hidden_layers}, {"heads", c.num_attention_heads},
    };
    loaded.emit("loaded SigLIP vision weight index", fields);
  }
  return weights;
}

std::expected<void, ModelError> SiglipWeights::validate() const {
  auto index = validated_index();
  if (!index) return std::unexpected(std::move(index.error()));
  return {};
}

std::expected<TensorIndex, ModelError> SiglipWeights::validated_index() const {
  // The header is parsed once, at the first lookup, and the whole walk reads
  // that one index: a configuration failure or an overflow before the first
  // lookup is still reported first, and a header failure at the first lookup.
  std::optional<TensorIndex> index;
  const RequireShape require = [&](std::string_view name,
                                   std::span<const std::uint64_t> expected) -> std::expected<void, ModelError> {
    if (!index) {
      auto parsed = TensorIndex::parse_header(mapping_.bytes(), file_size_);
      if (!parsed) return std::unexpected(ModelError(std::move(parsed.error())));
      index.emplace(std::move(*parsed));
    }
    const TensorEntry* tensor = index->find_entry(name);
    if (tensor == nullptr) return std::unexpected(ModelError(TensorFileError::tensor_not_found(std::string(name))));
    return compare_header_shape(name, index->shape(*tensor), expected);
  };
  if (auto valid = validate_vision_tower(config_, require); !valid) return std::unexpected(std::move(valid.error()));
  // A walk succeeds only after its first lookup, which parsed the header.
  return std::move(*index);
}

std::expected<void, ModelError> SiglipWeights::require_shape(std::string_view name,
                                                             std::span<const std::uint64_t> expected) const {
  auto observed = tensor_shape(name);
  if (!observed) return std::unexpected(std::move(observed.error()));
  return compare_shape(name, *observed, expected);
}

std::expected<std::vector<std::uint64_t>, ModelError> SiglipWeights::tensor_shape(std::string_view name) const {
  return with_tensor(name, [](TensorDescriptor tensor) -> std::expected<std::vector<std::uint64_t>, ModelError> {
    return std::move(tensor.shape);
  });
}

std::uint64_t SiglipWeights::patch_grid() const { return tolva::patch_grid(config_); }

std::uint64_t SiglipWeights::sequence_length() const { return tolva::sequence_length(config_); }

std::expected<std::uint64_t, ModelError> SiglipWeights::vision_parameter_count() const {
  constexpr std::string_view kPrefix = "vision_model.";
  std::uint64_t total = 0;
  for (const TensorEntry& entry : index_.entries()) {
    if (!index_.name(entry).starts_with(kPrefix)) continue;
    // The parse proved every element count fits in 64 bits.
    if (__builtin_add_overflow(total, index_.element_count(entry), &total)) {
      return std::unexpected(ModelError::invalid("vision parameter count overflow"));
    }
  }
  return total;
}

}  // namespace tolva
