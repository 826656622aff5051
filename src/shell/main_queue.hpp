#pragma once
// Work handed to the GTK main thread, run in the order it was posted, and the blocking form that
// lets any thread call into GTK and wait for the answer.
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace tw::shell {

class MainQueue {
 public:
  // Must be made on the main thread: that is the thread it runs things on.
  MainQueue() : main_thread_(std::this_thread::get_id()) {}
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs fn on the main thread, after everything queued before it (answers and events keep their order).
  void post(std::function<void()> fn);
  // Runs f on the main thread and returns its result; directly when already there (no deadlock).
  template <class F>
  auto call(F&& f) -> decltype(f());

 private:
  void drain();
  static int drain_cb(void* self);  // a GSourceFunc

  std::thread::id main_thread_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
};

template <class F>
inline auto MainQueue::call(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (on_main_thread()) return f();
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  post([done, &f] {
    if constexpr (std::is_void_v<R>) {
      f();
      done->set_value();
    } else {
      done->set_value(f());
    }
  });
  return result.get();
}

}  // namespace tw::shell
