#include "tolva/remote/remote_checkpoint_source.hpp"

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "byte_pipe.hpp"
#include "tolva/remote/url_text.hpp"
#include "tolva/tensor-file/tensor_index.hpp"

namespace tolva {
namespace {

// A file the server does not have is missing, as on disk, but told as the
// URL not found; anything else is the server's or the network's failure.
SourceFailure failure_of(const RemoteError& error) {
  if (error.kind == RemoteErrorKind::absent) {
    return SourceFailure{SourceFailure::Kind::absent, ENOENT, "cannot open", error.message()};
  }
  return SourceFailure{SourceFailure::Kind::remote, 0, "", error.message()};
}

}  // namespace

RemoteCheckpointSource::RemoteCheckpointSource(HttpSource& http, std::string location, UrlOf url_of)
    : http_(&http), location_(std::move(location)), url_of_(std::move(url_of)) {}

RemoteCheckpointSource RemoteCheckpointSource::under_base_url(HttpSource& http, std::string base) {
  std::string location = base;
  return RemoteCheckpointSource(http, std::move(location),
                                [base = std::move(base)](std::string_view name) { return file_url(base, name); });
}

const RemoteCheckpointSource::Fetched* RemoteCheckpointSource::cached(std::string_view name, Read at_least) const {
  const auto found = files_.find(name);
  if (found == files_.end()) return nullptr;
  const Fetched& fetched = *found->second;
  // An absent file is absent however it was asked for.
  if (fetched.read >= at_least || (!fetched.result && fetched.result.error().kind == RemoteErrorKind::absent)) {
    return &fetched;
  }
  return nullptr;
}

void RemoteCheckpointSource::fetch(std::span<const Want> wants) {
  std::vector<FetchRequest> requests;
  std::vector<const Want*> asked;
  for (const Want& want : wants) {
    if (cached(want.name, want.read) != nullptr) continue;
    bool repeated = false;
    for (const Want* other : asked) repeated = repeated || other->name == want.name;
    if (repeated) continue;
    FetchRequest& request = requests.emplace_back();
    request.url = url_of_(want.name);
    switch (want.read) {
      case Read::whole:
        request.kind = FetchKind::whole;
        request.reading = want.name;
        request.cap = want.cap;
        request.expect_json = true;
        break;
      case Read::header:
        request.kind = FetchKind::head;
        request.reading = "the header of " + want.name;
        request.head_length = [](std::span<const std::uint8_t, 8> first, std::uint64_t size) {
          return TensorIndex::header_bytes(first, size);
        };
        break;
      case Read::probe:
        // Whether it is there: its first bytes, never a download.
        request.kind = FetchKind::head;
        request.reading = want.name;
        request.head_length = [](std::span<const std::uint8_t, 8>, std::uint64_t size) {
          return std::min<std::uint64_t>(size, 8);
        };
        break;
    }
    asked.push_back(&want);
  }
  if (requests.empty()) return;
  auto results = http_->fetch(requests);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    auto fetched = std::make_unique<Fetched>(Fetched{asked[i]->read, std::move(results[i])});
    std::unique_ptr<Fetched>& slot = files_[asked[i]->name];
    if (slot) replaced_.push_back(std::move(slot));
    slot = std::move(fetched);
  }
}

void RemoteCheckpointSource::prefetch(std::span<const FileWant> wants) {
  std::vector<Want> asked;
  asked.reserve(wants.size());
  for (const FileWant& want : wants) {
    const Read read = want.kind == FileWant::Kind::whole    ? Read::whole
                      : want.kind == FileWant::Kind::header ? Read::header
                                                            : Read::probe;
    asked.push_back(Want{std::string(want.name), read, want.cap});
  }
  fetch(asked);
}

std::expected<SourceBytes, SourceFailure> RemoteCheckpointSource::bytes_of(std::string_view name, Read read,
                                                                           std::uint64_t cap) {
  const Fetched* fetched = cached(name, read);
  if (fetched == nullptr) {
    const Want want{std::string(name), read, cap};
    fetch(std::span(&want, 1));
    fetched = cached(name, read);
  }
  if (!fetched->result) return std::unexpected(failure_of(fetched->result.error()));
  const std::string& bytes = fetched->result->bytes;
  return SourceBytes{{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, fetched->result->file_size};
}

std::expected<SourceBytes, SourceFailure> RemoteCheckpointSource::read_whole(std::string_view name,
                                                                             std::uint64_t cap) {
  return bytes_of(name, Read::whole, cap);
}

std::expected<SourceBytes, SourceFailure> RemoteCheckpointSource::read_header(std::string_view name) {
  return bytes_of(name, Read::header, 0);
}

std::expected<FileMapping, SourceFailure> RemoteCheckpointSource::map_whole(std::string_view name) {
  return std::unexpected(SourceFailure{
      SourceFailure::Kind::remote, 0, "",
      "reading " + std::string(name) + " from " + redacted_url(url_of_(name)) + ": values are not read over HTTP"});
}

// Buffers between the transfer and the consumer: room for the receiving to
// run ahead of the reading by a few MiB, and no more.
constexpr std::size_t kPipeBuffers = 8;
constexpr std::size_t kPipeBufferBytes = std::size_t{1} << 20;

// The bytes are received on a thread of their own and handed to the consumer
// on the calling thread, so that the transfer and the reading overlap (a
// value scan then runs at the rate of the transfer, not of the two in turn).
std::expected<std::uint64_t, SourceFailure> RemoteCheckpointSource::stream_whole(std::string_view name,
                                                                                 const ByteConsumer& consumer) {
  const Fetched* head = cached(name, Read::header);
  const std::optional<std::uint64_t> known_size =
      head != nullptr && head->result ? std::optional(head->result->file_size) : std::nullopt;
  std::optional<std::uint64_t> changed_size;
  const std::string url = url_of_(name);
  std::optional<std::expected<std::uint64_t, RemoteError>> streamed;
  const auto stream_to = [&](const ByteConsumer& take) {
    streamed = http_->stream_file(
        url, std::string(name), [&](std::span<const std::uint8_t> bytes, std::uint64_t, std::uint64_t file_size) {
          if (known_size && file_size != *known_size) {
            changed_size = file_size;
            return false;
          }
          return take(bytes);
        });
  };
  BytePipe pipe(kPipeBuffers, kPipeBufferBytes);
  {
    // Joined when the scope ends, however it ends: a consumer that stops or
    // throws stops the transfer first.
    struct Receiver {
      BytePipe& pipe;
      std::thread thread;
      ~Receiver() {
        pipe.stop_reading();
        if (thread.joinable()) thread.join();
      }
    } receiver{pipe, {}};
    try {
      receiver.thread = std::thread([&] {
        stream_to([&](std::span<const std::uint8_t> bytes) { return pipe.write(bytes); });
        pipe.finish_writing();
      });
    } catch (const std::system_error&) {
      stream_to(consumer);  // no thread to be had: receiving and reading take turns
    }
    if (receiver.thread.joinable()) {
      for (std::span<const std::uint8_t> bytes = pipe.read(); !bytes.empty(); bytes = pipe.read()) {
        if (!consumer(bytes)) break;
      }
    }
  }
  if (changed_size) {
    return std::unexpected(SourceFailure{SourceFailure::Kind::remote, 0, "",
                                         "reading " + std::string(name) + " from " + redacted_url(url) +
                                             ": it changed on the server, from " + std::to_string(*known_size) +
                                             " to " + std::to_string(*changed_size) + " bytes"});
  }
  if (!*streamed) return std::unexpected(failure_of(streamed->error()));
  return **streamed;
}

// Only a file the server gave is there: one it fails to give is told of where it is read.
bool RemoteCheckpointSource::exists(std::string_view name) {
  const Fetched* fetched = cached(name, Read::probe);
  if (fetched == nullptr) {
    const Want want{std::string(name), Read::probe, 0};
    fetch(std::span(&want, 1));
    fetched = cached(name, Read::probe);
  }
  return fetched->result.has_value();
}

std::optional<std::vector<std::string>> RemoteCheckpointSource::list_files(std::string_view) { return std::nullopt; }

}  // namespace tolva
