/*
 * Runs queued closures on a fixed set of threads sharing one deque under one mutex; destruction
 * lets the queue drain before joining.
 */
#include "shell/task_pool.h"

#include <algorithm>

#include "shell/log.h"

namespace shell {

TaskPool::TaskPool(unsigned threads) {
  // A hardware count of 0 means unknown; the clamp makes it 4.
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 4u, 16u);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::worker() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // An empty queue here means stopping, so tasks already queued still run.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception escaping a thread's function would terminate the process.
    try {
      task();
    } catch (const std::exception& e) {
      log_line("app_lib", std::string("[task] a task failed: ") + e.what());
    } catch (...) {
      log_line("app_lib", "[task] a task failed");
    }
  }
}

}  // namespace shell
