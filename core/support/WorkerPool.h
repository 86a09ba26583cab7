#pragma once
// Threads shared by everything in the process that splits its work into
// pieces (the PNG writer's deflate), so that several runs at once, as in a
// batch, take turns on the cores instead of each starting one thread per core.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

/// The cores this process may run on: its CPU affinity (taskset, cgroup
/// cpusets) where the system tells it, else the processors online; at least 1.
int CoreCount();

/// A fixed set of threads that run submitted tasks in the order they came.
/// A task runs on one of the pool's threads; whoever waits for its result
/// must not be one of them (tasks never wait for other tasks).
class WorkerPool {
public:
  /// Starts `threads` threads (at least 1).
  explicit WorkerPool(int threads);
  /// Runs what is still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Size() const noexcept { return static_cast<int>(threads_.size()); }

  /// Queues `task`. A task reports its own failures (an exception leaving it
  /// ends the program, as from any thread); it may be called from any thread.
  void Submit(std::function<void()> task);

  /// The process's pool, one thread per core (CoreCount), made at first use
  /// and kept until the process ends.
  static WorkerPool& Shared();

private:
  void Work();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> tasks_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velmora
