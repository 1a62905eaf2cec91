#pragma once

#include <deque>
#include <optional>
#include <string>

#include "tolva/json/unique_fd.hpp"
#include "tolva/models/checkpoint_source.hpp"
#include "tolva/platform/directory_listing.hpp"
#include "tolva/platform/mapping_arena.hpp"
#include "whole_file.hpp"

namespace tolva {

// A model directory on disk. Opened once, so that its files are opened
// relative to it and its path is resolved once; where it cannot be opened
// (not there, no permission to read it), its files are opened by their paths,
// and each open tells why it fails. What it reads is mapped (or, when small,
// read) once and viewed in place until the source is destroyed. Which files
// are there is read once, at the first question, and answered from then on
// as the directory was then.
class LocalDirectorySource final : public CheckpointSource {
 public:
  explicit LocalDirectorySource(std::string path);

  std::string_view location() const override { return path_; }
  std::expected<SourceBytes, SourceFailure> read_whole(std::string_view name, std::uint64_t cap) override;
  std::expected<SourceBytes, SourceFailure> read_header(std::string_view name) override;
  std::expected<FileMapping, SourceFailure> map_whole(std::string_view name) override;
  bool exists(std::string_view name) override;
  std::optional<std::vector<std::string>> list_files(std::string_view suffix) override;

 private:
  struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
  };
  std::expected<OpenedFile, SourceFailure> open_regular_file(std::string_view name) const;
  // The directory's names; none when it was not opened or cannot be listed.
  const DirectoryListing* listing();
  bool is_regular_or_link_to_one(std::string_view name, DirectoryListing::Type type) const;

  std::string path_;
  UniqueFd fd_;
  std::optional<DirectoryListing> listing_;
  bool listed_ = false;
  // The headers, the index and larger configurations: one unmapping for all.
  MappingArena arena_;
  std::deque<WholeFile> read_;  // small files read whole, and huge ones mapped on their own
};

}  // namespace tolva
