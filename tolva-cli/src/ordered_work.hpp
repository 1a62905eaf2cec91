#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tolva::cli {

// Computes produce(i) for every i < count on up to `threads` threads and hands
// the results to `consume` in index order, each as soon as it and all before it
// are ready, so output order never depends on which job finishes first.
// `consume` returning false stops the work: no further index is started and
// results still being computed are dropped. Never more threads than indexes;
// when the system refuses a thread (a process limit), the ones that started
// do the work, and with none the calling thread does it all.
template <class Result>
void produce_in_order(std::size_t count, unsigned threads, const std::function<Result(std::size_t)>& produce,
                      const std::function<bool(Result&&)>& consume) {
  const auto in_this_thread = [&] {
    for (std::size_t i = 0; i < count; ++i) {
      if (!consume(produce(i))) return;
    }
  };
  if (threads <= 1 || count <= 1) {
    in_this_thread();
    return;
  }

  std::vector<std::optional<Result>> ready(count);
  std::mutex mutex;
  std::condition_variable became_ready;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  const auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count || stopped.load()) return;
      Result result = produce(i);
      const std::lock_guard lock(mutex);
      ready[i] = std::move(result);
      became_ready.notify_all();
    }
  };

  std::vector<std::jthread> workers;
  const std::size_t worker_count = std::min<std::size_t>(threads, count);
  workers.reserve(worker_count);
  for (std::size_t t = 0; t < worker_count; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // those that started share the work
    }
  }
  if (workers.empty()) {
    in_this_thread();
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::unique_lock lock(mutex);
    became_ready.wait(lock, [&] { return ready[i].has_value(); });
    Result result = std::move(*ready[i]);
    ready[i].reset();
    lock.unlock();
    if (!consume(std::move(result))) {
      stopped = true;
      return;  // the workers finish their current directory and are joined
    }
  }
}

}  // namespace tolva::cli
