#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tolva/models/checkpoint_source.hpp"
#include "tolva/remote/http_source.hpp"

namespace tolva {

// A checkpoint served over HTTP(S): each file's URL is made from its name,
// what is fetched is kept per name, and what a check announces it will read
// is fetched at once, so that a check takes a few round trips whatever the
// number of files. A plain server lists nothing, and the values of a weight
// file are not mapped: they are streamed, once, as they arrive.
class RemoteCheckpointSource final : public CheckpointSource {
 public:
  using UrlOf = std::function<std::string(std::string_view name)>;

  // `location` is what reports show (the URL or hub: reference as given).
  RemoteCheckpointSource(HttpSource& http, std::string location, UrlOf url_of);

  // Files under a base URL: file_url(base, name).
  static RemoteCheckpointSource under_base_url(HttpSource& http, std::string base);

  std::string_view location() const override { return location_; }
  void prefetch(std::span<const FileWant> wants) override;
  std::expected<SourceBytes, SourceFailure> read_whole(std::string_view name, std::uint64_t cap) override;
  std::expected<SourceBytes, SourceFailure> read_header(std::string_view name) override;
  std::expected<FileMapping, SourceFailure> map_whole(std::string_view name) override;
  bool streams_values() const override { return true; }
  // A file whose size is no longer the one its header was read with stops
  // at its first bytes: it changed on the server.
  std::expected<std::uint64_t, SourceFailure> stream_whole(std::string_view name,
                                                           const ByteConsumer& consumer) override;
  bool exists(std::string_view name) override;
  std::optional<std::vector<std::string>> list_files(std::string_view suffix) override;

 private:
  enum class Read : std::uint8_t { probe, header, whole };
  struct Fetched {
    Read read = Read::probe;
    std::expected<FetchedFile, RemoteError> result;
  };
  struct Want {
    std::string name;
    Read read;
    std::uint64_t cap;
  };
  void fetch(std::span<const Want> wants);
  const Fetched* cached(std::string_view name, Read at_least) const;
  std::expected<SourceBytes, SourceFailure> bytes_of(std::string_view name, Read read, std::uint64_t cap);

  HttpSource* http_;
  std::string location_;
  UrlOf url_of_;
  std::map<std::string, std::unique_ptr<Fetched>, std::less<>> files_;
  // What a fuller read of the same name replaced: the check may still view it.
  std::vector<std::unique_ptr<Fetched>> replaced_;
};

}  // namespace tolva
