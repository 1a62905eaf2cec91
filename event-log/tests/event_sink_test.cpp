/*
 * Tests the event sink, which formats one line per event and writes it to a descriptor. Each case
 * writes into a fixture pipe and reads back what arrived. A fixed clock makes every expected
 * timestamp exact. The cases cover the line layout, the filter that emit consults and write skips,
 * an unreadable clock, write failures reported on the error descriptor, and partial, interrupted
 * and concurrent writes. Pipe::drain takes only what is already buffered, and read_exactly waits
 * for writes that block until the test reads.
 */
#include "tolva/event-log/event_sink.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tolva {
namespace {

// Fields print after the message as name=value, one space apart and in the order given, as
// report_line shows.
constexpr EventField report_fields[] = {
    {"parameters", 92884224}, {"fp16_bytes", 185768448}, {"patch_grid", 14}, {"sequence_length", 196}};
// The level is right-aligned in five columns, so INFO and WARN get a leading space and the line
// shows two spaces after the timestamp, while ERROR gets one.
constexpr std::string_view report_line =
    "2025-06-01T09:30:12.351204Z  INFO tolva_siglip_inspect: validated complete SigLIP vision checkpoint "
    "parameters=92884224 fp16_bytes=185768448 patch_grid=14 sequence_length=196\n";

// 351204999 nanoseconds print as .351204, so the fraction is cut to microseconds rather than
// rounded, which would give .351205.
std::optional<timespec> example_clock() { return timespec{1748770212, 351204999}; }

// Both ends of a pipe, closed on destruction.
struct Pipe {
  // -1 marks a closed end, or a pipe that could not be made; the close functions skip negative
  // values.
  int read_end = -1;
  int write_end = -1;

  // If pipe() fails, both ends stay -1 and the sink's writes fail, so the expected output never
  // matches.
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  // A copy would close the same two descriptors a second time.
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Resetting to -1 keeps the destructor from closing a descriptor number that may since have been
  // reused.
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }

  // Everything written so far, without waiting for more.
  std::string drain() const {
    std::string out;
    char buffer[4096];
    pollfd p{read_end, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(read_end, buffer, sizeof buffer);
      // read returns 0 once every write end is closed and the pipe is empty.
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Exactly count bytes, waiting for them; less if nothing more comes for ten seconds.
  std::string read_exactly(std::size_t count) const {
    std::string out;
    char buffer[4096];
    while (out.size() < count) {
      pollfd p{read_end, POLLIN, 0};
      const int ready = ::poll(&p, 1, 10000);
      if (ready < 0 && errno == EINTR) continue;
      // A timeout returns a short string, so the test fails on a size mismatch instead of hanging.
      if (ready <= 0) break;
      // Each read is capped at the bytes still wanted, so anything past count stays in the pipe
      // for a later drain to find.
      const ssize_t n = ::read(read_end, buffer, std::min(sizeof buffer, count - out.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
};

// Any warning fails the test, so a mistyped filter cannot quietly fall back to some other filter.
EventFilter filter_of(std::string_view text) {
  std::vector<std::string> warnings;
  EventFilter filter = EventFilter::parse(text, warnings);
  EXPECT_TRUE(warnings.empty());
  return filter;
}

// Each test gets fresh pipes: out takes the sink's normal lines and err takes its failure reports.
class EventSinkTest : public testing::Test {
 protected:
  Pipe out;
  Pipe err;

  EventSinkOptions options(bool styled = false) const {
    // Aggregate order: styled, clock, output descriptor, error descriptor.
    return EventSinkOptions{styled, example_clock, out.write_end, err.write_end};
  }
};

TEST_F(EventSinkTest, WritesTheLineOfAnEnabledEvent) {
  const EventSink sink(filter_of("info"), options());
  sink.emit(Level::Info, "tolva_siglip_inspect", "validated complete SigLIP vision checkpoint", report_fields);
  EXPECT_EQ(out.drain(), report_line);
  // A successful write reports nothing on the error descriptor.
  EXPECT_EQ(err.drain(), "");
}

TEST_F(EventSinkTest, EmitConsultsTheFilterWithTheEventsFieldNames) {
  // The report event passes through the field directive, since its target does not start with
  // tolva_models. The second event lacks the parameters field and the third is Debug under info,
  // so both are dropped.
  const EventSink sink(filter_of("tolva_models=info,[{parameters}]=info"), options());
  sink.emit(Level::Info, "tolva_siglip_inspect", "validated complete SigLIP vision checkpoint", report_fields);
  sink.emit(Level::Info, "tolva_siglip_inspect", "without the field", {});
  sink.emit(Level::Debug, "tolva_models", "too verbose", {});
  EXPECT_EQ(out.drain(), report_line);

  // The message field counts among the event's fields.
  const EventSink by_message(filter_of("[{message}]=info"), options());
  by_message.emit(Level::Info, "t", "m", {});
  EXPECT_EQ(out.drain(), "2025-06-01T09:30:12.351204Z  INFO t: m\n");
}

// Forty fields named f: the filter sees the name repeated, and every field still prints once, in
// order.
TEST_F(EventSinkTest, EmitHandlesManyFields) {
  std::vector<EventField> fields;
  std::string expected = "2025-06-01T09:30:12.351204Z  INFO t: m";
  for (std::uint64_t i = 0; i < 40; ++i) {
    fields.push_back({"f", i});
    expected += " f=" + std::to_string(i);
  }
  const EventSink sink(filter_of("[{f}]=info"), options());
  sink.emit(Level::Info, "t", "m", fields);
  EXPECT_EQ(out.drain(), expected + "\n");
}

TEST_F(EventSinkTest, WriteSkipsTheFilter) {
  // The filter is off and enabled() says no, yet write prints the line, here with terminal escape
  // sequences because styled is true.
  const EventSink sink(filter_of("off"), options(true));
  EXPECT_FALSE(sink.enabled(Level::Error, "t", {}));
  sink.write(Level::Error, "t", "m", {});
  EXPECT_EQ(out.drain(), "\x1b[2m2025-06-01T09:30:12.351204Z\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mt\x1b[0m\x1b[2m:\x1b[0m m\n");
}

// An absent time and a nanosecond count of 1000000000, one past the largest valid value, both
// print <unknown time> in place of the timestamp.
TEST_F(EventSinkTest, UnreadableClockWritesUnknownTime) {
  EventSinkOptions broken = options();
  broken.clock = [] { return std::optional<timespec>(); };
  const EventSink sink(filter_of("info"), broken);
  sink.emit(Level::Info, "t", "m", {});
  EventSinkOptions out_of_range = options();
  out_of_range.clock = [] { return std::optional<timespec>(timespec{0, 1000000000}); };
  const EventSink second(filter_of("info"), out_of_range);
  second.emit(Level::Warn, "t", "m", {});
  EXPECT_EQ(out.drain(), "<unknown time>  INFO t: m\n<unknown time>  WARN t: m\n");
}

// The clock is left at its default; a system-clock time cannot be predicted, so only the shape is
// checked: the same 27-character timestamp ending in Z at index 26.
TEST_F(EventSinkTest, SystemClockIsUsedByDefault) {
  EventSinkOptions defaults;
  defaults.styled = false;
  defaults.output_fd = out.write_end;
  const EventSink sink(filter_of("info"), defaults);
  sink.emit(Level::Info, "t", "m", {});
  const std::string text = out.drain();
  ASSERT_EQ(text.size(), std::string("2025-06-01T09:30:12.351204Z  INFO t: m\n").size());
  EXPECT_EQ(text.substr(26), "Z  INFO t: m\n");
  EXPECT_GE(text.substr(0, 4), "2025");
}

TEST_F(EventSinkTest, ClosedReaderLosesTheEventAndCarriesOn) {
  // With SIGPIPE ignored, writing to a pipe with no reader fails with EPIPE instead of ending the
  // process.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous{};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);

  const EventSink sink(filter_of("info"), options());
  out.close_read();
  sink.emit(Level::Info, "tolva_siglip_inspect", "validated complete SigLIP vision checkpoint", report_fields);
  sink.emit(Level::Info, "tolva_models", "loaded", {});
  // Each lost event gives one report ending in a blank line, and the sink keeps going to the next
  // event.
  EXPECT_EQ(err.drain(),
            "[event-log] unable to write an event to standard output: Broken pipe (os error 32)\n\n"
            "[event-log] unable to write an event to standard output: Broken pipe (os error 32)\n\n");
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(EventSinkTest, BadDescriptorIsReported) {
  EventSinkOptions bad = options();
  bad.output_fd = -1;
  const EventSink sink(filter_of("info"), bad);
  sink.emit(Level::Info, "t", "m", {});
  // Descriptor -1 fails with EBADF, reported the same way.
  EXPECT_EQ(err.drain(), "[event-log] unable to write an event to standard output: Bad file descriptor (os error 9)\n\n");
}

// A line longer than the pipe holds goes out in several partial writes and still
// arrives whole.
TEST_F(EventSinkTest, LongLineArrivesWhole) {
  // The line is far larger than a pipe buffers, so emit runs on its own thread; called here, it
  // would block forever with nobody reading.
  const std::string message(300000, 'x');
  const EventSink sink(filter_of("info"), options());
  const std::string expected = "2025-06-01T09:30:12.351204Z  INFO t: " + message + " n=1\n";
  const EventField field[] = {{"n", 1}};
  std::thread writer([&] { sink.emit(Level::Info, "t", message, field); });
  const std::string received = out.read_exactly(expected.size());
  writer.join();
  EXPECT_EQ(received, expected);
  // Nothing follows the expected bytes, so the line was written once, with no part repeated.
  EXPECT_EQ(out.drain(), "");
  EXPECT_EQ(err.drain(), "");
}

TEST_F(EventSinkTest, LinesFromSeveralThreadsNeverInterleave) {
  // Each line is 37 + 20000 + 1 = 20038 bytes, beyond PIPE_BUF, the size up to which POSIX makes
  // one pipe write atomic.
  constexpr int threads = 4;
  constexpr int lines_per_thread = 20;
  const EventSink sink(filter_of("info"), options());
  std::vector<std::string> messages;
  // Thread t writes only the letter 'a' + t, so a line mixing letters shows interleaving.
  for (int t = 0; t < threads; ++t) messages.push_back(std::string(20000, static_cast<char>('a' + t)));
  const std::size_t line_size = std::string("2025-06-01T09:30:12.351204Z  INFO t: ").size() + 20000 + 1;

  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < lines_per_thread; ++i) sink.emit(Level::Info, "t", messages[static_cast<std::size_t>(t)], {});
    });
  }
  const std::string received = out.read_exactly(line_size * threads * lines_per_thread);
  for (auto& writer : writers) writer.join();

  ASSERT_EQ(received.size(), line_size * threads * lines_per_thread);
  for (std::size_t start = 0; start < received.size(); start += line_size) {
    const std::string_view one(received.data() + start, line_size);
    ASSERT_EQ(one.back(), '\n');
    // The message fills the 20000 bytes just before the newline, so it starts at line_size -
    // 20001.
    const std::string_view message = one.substr(line_size - 20001, 20000);
    ASSERT_EQ(message.find_first_not_of(message.front()), std::string_view::npos) << "interleaved at " << start;
  }
}

// Atomic because the handler runs on the writer thread while the main thread reads the count.
std::atomic<int> signals_received{0};
void count_signal(int) { signals_received.fetch_add(1); }

// A signal that interrupts a blocked write does not lose the line.
TEST_F(EventSinkTest, InterruptedWriteIsResumed) {
  struct sigaction on_signal{};
  on_signal.sa_handler = count_signal;
  on_signal.sa_flags = 0;  // no restart: the blocked write fails with EINTR
  struct sigaction previous{};
  ASSERT_EQ(::sigaction(SIGUSR1, &on_signal, &previous), 0);

  // Fill the pipe so that the event's write blocks at once.
  const int flags = ::fcntl(out.write_end, F_GETFL);
  ::fcntl(out.write_end, F_SETFL, flags | O_NONBLOCK);
  // Writes with O_NONBLOCK until the pipe refuses more; filled counts the bytes the test must read
  // past later.
  std::size_t filled = 0;
  const std::string chunk(4096, '.');
  while (true) {
    const ssize_t n = ::write(out.write_end, chunk.data(), chunk.size());
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::fcntl(out.write_end, F_SETFL, flags);

  // The blocking flag is back, so the sink's write waits for room inside the writer thread.
  const EventSink sink(filter_of("info"), options());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    sink.emit(Level::Info, "t", "m", {});
    done = true;
  });
  const int before = signals_received.load();
  // Signals every 5 ms, up to 100 times, until the handler has run once; a signal that comes
  // before the write blocks is not enough.
  for (int i = 0; i < 100 && signals_received.load() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::pthread_kill(writer.native_handle(), SIGUSR1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Reading the filler frees room, so the resumed write can finish and the thread can be joined.
  const std::string received = out.read_exactly(filled + std::string("2025-06-01T09:30:12.351204Z  INFO t: m\n").size());
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_GT(signals_received.load(), before);
  // The line arrives whole after the filler, and an empty err shows that EINTR was not reported as
  // a failure.
  EXPECT_EQ(received.substr(filled), "2025-06-01T09:30:12.351204Z  INFO t: m\n");
  EXPECT_EQ(err.drain(), "");
}

}  // namespace
}  // namespace tolva
