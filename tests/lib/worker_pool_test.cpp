// The pool that runs asynchronous bodies: bodies that wait never hold up a quick call, the thread
// bound holds, idle workers end.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "lib/dispatcher.hpp"

using namespace tw;

namespace {

// Limit on waiting for something that must happen; generous, only a hang reaches it.
constexpr auto kPatience = std::chrono::seconds(60);

// Bodies block here until the test opens it; they count themselves in and out.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mu_);
    ++started_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
    ++finished_;
    cv_.notify_all();
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void reset() {
    std::lock_guard lock(mu_);
    open_ = false;
    started_ = finished_ = 0;
  }
  bool wait_started(int n) { return wait([&] { return started_ >= n; }); }
  bool wait_finished(int n) { return wait([&] { return finished_ >= n; }); }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  int finished() {
    std::lock_guard lock(mu_);
    return finished_;
  }

 private:
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, pred);
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int started_ = 0;
  int finished_ = 0;
};

Gate gate;

// Opens the gate when the test leaves, before the pool (declared earlier) joins its workers.
struct OpenOnExit {
  ~OpenOnExit() { gate.open(); }
};

bool wait_for_threads(const WorkerPool& pool, std::size_t n) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (pool.threads() != n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Answer waiting_body(const Args&, CommandEnv&) {
  gate.pass();
  return ojson("waited");
}
Answer quick_body(const Args&, CommandEnv&) { return ojson("quick"); }

// Far more waiting calls than a fixed pool of the old size had workers: the quick call is answered
// while every one of them is still blocked, and all of them are in flight at once.
TEST(WorkerPool, QuickCallAnswersWhileManyBodiesWait) {
  constexpr int kWaiting = 100;
  std::vector<CommandSpec> table = {{"wait", Mode::async, {}, waiting_body}, {"quick", Mode::async, {}, quick_body}};
  NullEventSink sink;
  CommandEnv env{sink, nullptr};
  gate.reset();
  auto pool = make_worker_pool();
  OpenOnExit opener;
  std::atomic<int> waited{0};
  std::promise<void> all_waited;
  for (int i = 0; i < kWaiting; ++i)
    ASSERT_TRUE(dispatch_invoke({"wait", nlohmann::json::object(),
                                 [&](CallResult r) {
                                   EXPECT_EQ(r.body, "\"waited\"");
                                   if (++waited == kWaiting) all_waited.set_value();
                                 }},
                                table, env, *pool));
  std::promise<CallResult> quick;
  ASSERT_TRUE(dispatch_invoke({"quick", nlohmann::json::object(), [&](CallResult r) { quick.set_value(r); }}, table,
                              env, *pool));
  auto quick_answer = quick.get_future();
  ASSERT_EQ(quick_answer.wait_for(kPatience), std::future_status::ready) << "the quick call waited behind blocked bodies";
  EXPECT_EQ(quick_answer.get().body, "\"quick\"");
  EXPECT_EQ(waited, 0);
  ASSERT_TRUE(gate.wait_started(kWaiting)) << gate.started() << " of " << kWaiting << " bodies started";
  EXPECT_EQ(gate.finished(), 0);
  gate.open();
  ASSERT_EQ(all_waited.get_future().wait_for(kPatience), std::future_status::ready);
}

// A flood never takes more threads than the bound; the excess waits its turn and still runs, also
// when the pool is destroyed with tasks queued.
TEST(WorkerPool, BoundHoldsAndQueuedTasksRun) {
  constexpr int kTasks = 7;
  gate.reset();
  std::atomic<int> ran{0};
  {
    auto pool = make_worker_pool(3);
    OpenOnExit opener;
    for (int i = 0; i < kTasks; ++i)
      pool->post([&] {
        gate.pass();
        ++ran;
      });
    EXPECT_EQ(pool->threads(), 3u);
    ASSERT_TRUE(gate.wait_started(3));
    EXPECT_EQ(gate.started(), 3);  // only three threads exist to start them
    gate.open();
  }
  EXPECT_EQ(ran, kTasks);
}

// Idle workers end; a task posted afterwards starts a new one.
TEST(WorkerPool, IdleWorkersRetire) {
  gate.reset();
  auto pool = make_worker_pool(16, std::chrono::milliseconds(1));
  OpenOnExit opener;
  for (int i = 0; i < 4; ++i) pool->post([] { gate.pass(); });
  ASSERT_TRUE(gate.wait_started(4));
  EXPECT_EQ(pool->threads(), 4u);
  gate.open();
  ASSERT_TRUE(gate.wait_finished(4));
  ASSERT_TRUE(wait_for_threads(*pool, 0)) << pool->threads() << " workers still alive";

  std::promise<void> again;
  pool->post([&] { again.set_value(); });
  ASSERT_EQ(again.get_future().wait_for(kPatience), std::future_status::ready);
  ASSERT_TRUE(wait_for_threads(*pool, 0));
}

}  // namespace
