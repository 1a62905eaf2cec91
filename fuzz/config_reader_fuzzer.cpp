// The configuration reader: any bytes as config.json. It must close the file
// on every path; an error renders as one line at a position inside the input;
// and the result cannot depend on how the bytes arrive: the same input read
// from a file in one block and from a socket in small packets gives the same
// configuration or the same error.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz_check.hpp"
#include "fuzz_input_file.hpp"
#include "tolva/json/json_error.hpp"
#include "tolva/json/unique_fd.hpp"
#include "tolva/models/siglip_config_file.hpp"
#include "tolva/text/quoted_text.hpp"

namespace {

using namespace tolva;
using tolva::fuzz::as_text;
using Result = std::expected<SiglipConfigFile, JsonError>;

// One memory file, rewritten for each input; the reader gets a duplicate.
Result read_from_memory_file(std::string_view input) {
  static const int memory_file = ::memfd_create("config.json", MFD_CLOEXEC);
  FUZZ_CHECK(memory_file >= 0, "memfd_create failed");
  FUZZ_CHECK(::ftruncate(memory_file, 0) == 0, "ftruncate failed");
  FUZZ_CHECK(::pwrite(memory_file, input.data(), input.size(), 0) == static_cast<ssize_t>(input.size()), "pwrite");
  FUZZ_CHECK(::lseek(memory_file, 0, SEEK_SET) == 0, "lseek failed");
  const int fd = ::dup(memory_file);
  FUZZ_CHECK(fd >= 0, "dup failed");
  Result result = SiglipConfigFile::read(UniqueFd(fd));
  FUZZ_CHECK(fuzz::is_closed(fd), "the reader left the file open");
  return result;
}

// Sends an input as packets of 1 to 64 bytes from a thread of its own. One
// thread serves every input: a thread per input would grow the sanitizer's
// bookkeeping with every run.
class PacketWriter {
 public:
  static PacketWriter& instance() {
    // Never destroyed: the thread waits for work until the process ends.
    static PacketWriter* const writer = new PacketWriter();
    return *writer;
  }

  void start(std::string_view input, int socket) {
    std::lock_guard lock(mutex_);
    input_ = input;
    socket_ = socket;
    busy_ = true;
    changed_.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
  }

 private:
  PacketWriter() { std::thread([this] { serve(); }).detach(); }

  void serve() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return busy_; });
      const std::string_view input = input_;
      const int out = socket_;
      lock.unlock();
      send_packets(input, out);
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  static void send_packets(std::string_view input, int out) {
    std::uint32_t state = static_cast<std::uint32_t>(input.size()) * 2654435761u + 1;
    std::size_t offset = 0;
    while (offset < input.size()) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const std::size_t length = std::min<std::size_t>(1 + state % 64, input.size() - offset);
      // A reader that stopped early has closed its end: the send fails, writing ends.
      if (::send(out, input.data() + offset, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) break;
      offset += length;
    }
    ::close(out);  // the end of the input
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string_view input_;
  int socket_ = -1;
  bool busy_ = false;
};

// The same bytes through a packet socket: each read returns one packet, so the
// reader's blocks end wherever the packet sizes put them.
Result read_in_packets(std::string_view input) {
  int pair[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0, "socketpair failed");
  PacketWriter& writer = PacketWriter::instance();
  writer.start(input, pair[1]);
  Result result = SiglipConfigFile::read(UniqueFd(pair[0]));
  writer.wait();
  FUZZ_CHECK(fuzz::is_closed(pair[0]), "the reader left the socket open");
  return result;
}

std::string describe(const Result& result) {
  if (!result) return result.error().to_string();
  const SiglipVisionConfig& c = result->vision_config;
  std::uint32_t eps_bits;
  std::memcpy(&eps_bits, &c.layer_norm_eps, sizeof eps_bits);
  return "ok " + std::to_string(c.hidden_size) + " " + std::to_string(c.image_size) + " " +
         std::to_string(c.intermediate_size) + " " + std::to_string(eps_bits) + " " +
         std::to_string(c.num_attention_heads) + " " + std::to_string(c.num_channels) + " " +
         std::to_string(c.num_hidden_layers) + " " + std::to_string(c.patch_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = as_text(data, size);
  const Result whole = read_from_memory_file(input);
  if (!whole) fuzz::check_positioned_error(whole.error(), input);
  const Result packets = read_in_packets(input);
  FUZZ_CHECK(describe(whole) == describe(packets),
             "one block: " + describe(whole) + "\n  packets:   " + describe(packets));
  return 0;
}
