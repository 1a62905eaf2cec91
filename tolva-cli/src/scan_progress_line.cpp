/*
 * Draws a single progress line on standard error for value scans that may run in parallel, and
 * erases it. Each scan gets a callback from reporter that stores its bytes done and total in its
 * own slot. Under the mutex, update sums all slots, builds the text with scan_progress_text, cuts
 * it to the terminal width and rewrites the line in place with a carriage return and an
 * erase-to-end escape. The first draw waits for the quiet start, later draws are spaced by the
 * redraw interval, and one failed write stops all further drawing.
 */
#include "scan_progress_line.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "standard_output.hpp"
#include "tolva/cli/number_text.hpp"

namespace tolva::cli {
namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(500);  // short scans show nothing
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// "4 s", "2 min 05 s", "1 h 02 min".
std::string duration_text(double seconds) {
  // Rounded up, so a scan with 0.2 s left shows "1 s" rather than "0 s". For example, 125.4
  // becomes 126, shown as "2 min 06 s".
  const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
  if (whole < 60) return fmt::format("{} s", whole);
  if (whole < 3600) return fmt::format("{} min {:02} s", whole / 60, whole % 60);
  return fmt::format("{} h {:02} min", whole / 3600, whole % 3600 / 60);
}

// Columns of the terminal on standard error; 80 when it does not say.
std::size_t terminal_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

std::string scan_progress_text(std::uint64_t done, std::uint64_t total, std::chrono::duration<double> elapsed) {
  std::string text = fmt::format("scanning values  {} of {}", human_byte_size(done), human_byte_size(total));
  // Skipped when the total is zero, to avoid dividing by zero. Integer division truncates: 1 of 3
  // bytes shows 33%.
  if (total > 0) text += fmt::format(" ({}%)", done * 100 / total);
  const double seconds = elapsed.count();
  if (seconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    text += fmt::format("  {}/s", human_byte_size(static_cast<std::uint64_t>(rate)));
    // std::min keeps the remaining bytes from wrapping below zero when done overshoots total.
    text += fmt::format("  {} left", duration_text(static_cast<double>(total - std::min(done, total)) / rate));
  }
  return text;
}

ScanProgressLine::ScanProgressLine(bool enabled, std::size_t slots)
    : enabled_(enabled), start_(std::chrono::steady_clock::now()), slots_(slots) {}

bool ScanProgressLine::standard_error_is_terminal() {
  const char* terminal = std::getenv("TERM");
  return ::isatty(STDERR_FILENO) == 1 && (terminal == nullptr || std::string_view(terminal) != "dumb");
}

std::function<void(std::uint64_t, std::uint64_t)> ScanProgressLine::reporter(std::size_t slot) {
  if (!enabled_) return {};
  // The callback captures this, so it must not run after the line is destroyed.
  return [this, slot](std::uint64_t done, std::uint64_t total) { update(slot, done, total); };
}

void ScanProgressLine::update(std::size_t slot, std::uint64_t done, std::uint64_t total) {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(mutex_);
  slots_[slot] = Slot{done, total};
  // The slot is stored even when nothing is drawn, so the next draw sums current figures. The
  // redraw interval applies only once a first draw has happened.
  if (write_failed_ || now - start_ < kQuietStart || (shown_ && now - last_drawn_ < kRedrawInterval)) return;
  std::uint64_t all_done = 0;
  std::uint64_t all_total = 0;
  for (const Slot& each : slots_) {
    all_done += each.done;
    all_total += each.total;
  }
  std::string text = scan_progress_text(all_done, all_total, now - start_);
  // Never wider than the terminal: a wrapped line could not be erased with one carriage return.
  const std::size_t width = terminal_width();
  // On an 80-column terminal, text of 80 bytes or more is cut to 79.
  if (text.size() >= width) text.resize(width - 1);
  if (write_all(STDERR_FILENO, "\r" + text + "\x1b[K") != 0) {
    write_failed_ = true;
    return;
  }
  last_drawn_ = now;
  shown_ = true;
}

void ScanProgressLine::erase() {
  const std::lock_guard lock(mutex_);
  // When no line is up, nothing is written, so callers can erase before any output without cost.
  if (!shown_) return;
  if (write_all(STDERR_FILENO, "\r\x1b[K") != 0) write_failed_ = true;
  shown_ = false;
}

bool ScanProgressLine::write_failed() const {
  const std::lock_guard lock(mutex_);
  return write_failed_;
}

}  // namespace tolva::cli
