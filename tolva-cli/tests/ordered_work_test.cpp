// produce_in_order: results in index order whatever the threads, and the
// work done even when the system refuses every thread.
#include "ordered_work.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <set>
#include <thread>
#include <vector>

namespace tolva::cli {
namespace {

// While it lives, threads ask for a stack larger than any address space, so
// that creating one fails (as under a process limit, which root ignores).
class ThreadsRefused {
 public:
  ThreadsRefused() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 60);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~ThreadsRefused() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_{};
};

struct Produced {
  std::size_t index;
  std::thread::id thread;
};

std::vector<Produced> run(std::size_t count, unsigned threads) {
  std::vector<Produced> consumed;
  produce_in_order<Produced>(
      count, threads, [](std::size_t i) { return Produced{i, std::this_thread::get_id()}; },
      [&](Produced&& produced) {
        consumed.push_back(produced);
        return true;
      });
  return consumed;
}

TEST(OrderedWork, ResultsComeInIndexOrderWhateverTheThreads) {
  for (const unsigned threads : {1u, 2u, 7u, 100000u}) {
    const std::vector<Produced> consumed = run(20, threads);
    ASSERT_EQ(consumed.size(), 20u) << threads;
    for (std::size_t i = 0; i < consumed.size(); ++i) EXPECT_EQ(consumed[i].index, i) << threads;
  }
}

TEST(OrderedWork, RefusedThreadsLeaveTheWorkToTheCallingThread) {
  {
    const ThreadsRefused refused;
    try {
      std::thread probe([] {});
      probe.join();
      GTEST_SKIP() << "this system still creates threads with a huge stack";
    } catch (const std::system_error&) {
    }
  }
  std::vector<Produced> consumed;
  {
    const ThreadsRefused refused;
    consumed = run(5, 4);
  }
  ASSERT_EQ(consumed.size(), 5u);
  for (std::size_t i = 0; i < consumed.size(); ++i) {
    EXPECT_EQ(consumed[i].index, i);
    EXPECT_EQ(consumed[i].thread, std::this_thread::get_id());
  }
}

TEST(OrderedWork, StopsWhenTheConsumerSaysSo) {
  std::size_t consumed = 0;
  produce_in_order<int>(
      100, 3, [](std::size_t i) { return static_cast<int>(i); },
      [&](int&&) { return ++consumed < 4; });
  EXPECT_EQ(consumed, 4u);
}

}  // namespace
}  // namespace tolva::cli
