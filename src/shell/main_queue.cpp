/*
 * post appends under the mutex and schedules one idle callback per batch. drain swaps the whole
 * queue out before running it, so work posted during a batch goes into a new batch with its own
 * callback.
 */
#include "shell/main_queue.hpp"

#include <glib.h>

namespace tw::shell {

gboolean MainQueue::drain_cb(gpointer self) {
  static_cast<MainQueue*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(fn));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add(drain_cb, this);
  }
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(queue_);
    drain_scheduled_ = false;
  }
  for (auto& fn : batch) fn();
}

}  // namespace tw::shell
