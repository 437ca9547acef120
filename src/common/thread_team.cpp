#include "common/thread_team.h"

#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <latch>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qelvox_main {

namespace {

// Threads kept from one call to the next. A call takes idle ones and
// starts more only when too few are idle, so calls made at the same time
// or from inside a share never wait for each other's threads. A run makes
// several calls (tables, photons, merge, corrections) and a benchmark or
// a batch many runs: starting and ending the threads each time cost more
// than short runs' own set-up, mostly in the kernel (new stacks, their
// page faults, and the address-space lock that every thread's faults
// share).
class thread_keeper {
 public:
  struct worker {
    std::mutex guard;
    std::condition_variable wake;
    std::function<void()> share;
    std::latch *done = nullptr;
    std::thread thread;
  };

  // n idle threads, distinct, started where too few are idle; fewer when
  // no more can be started.
  std::vector<worker *> take(int n) {
    std::vector<worker *> taken;
    {
      const std::lock_guard<std::mutex> lock(guard_);
      while (static_cast<int>(taken.size()) < n && !idle_.empty()) {
        taken.push_back(idle_.back());
        idle_.pop_back();
      }
    }
    try {
      while (static_cast<int>(taken.size()) < n) taken.push_back(start_worker());
    } catch (const std::system_error &) {
    }
    return taken;
  }

  // One share to run on a taken thread; done is counted down once the
  // thread is idle again, so that the caller's next call finds it.
  static void run(worker *w, const std::function<void()> &share, std::latch &done) {
    {
      const std::lock_guard<std::mutex> lock(w->guard);
      w->share = share;
      w->done = &done;
    }
    w->wake.notify_one();
  }

  // Its threads are never ended: they wait, idle, until the process ends.
  const pid_t owner = getpid();

 private:
  worker *start_worker() {
    auto made = std::make_unique<worker>();
    worker *w = made.get();
    {
      const std::lock_guard<std::mutex> lock(guard_);
      workers_.push_back(std::move(made));
    }
    try {
      w->thread = std::thread([this, w] { serve(*w); });
    } catch (...) {
      const std::lock_guard<std::mutex> lock(guard_);
      std::erase_if(workers_, [w](const std::unique_ptr<worker> &kept) { return kept.get() == w; });
      throw;
    }
    return w;
  }

  void serve(worker &w) {
    for (;;) {
      std::function<void()> share;
      std::latch *done = nullptr;
      {
        std::unique_lock<std::mutex> lock(w.guard);
        w.wake.wait(lock, [&w] { return static_cast<bool>(w.share); });
        share.swap(w.share);
        done = w.done;
      }
      share();
      share = nullptr;  // what it holds belongs to the caller, which may now return
      // Idle only once the share has ended: a share that itself runs
      // threads must not be handed its own.
      {
        const std::lock_guard<std::mutex> lock(guard_);
        idle_.push_back(&w);
      }
      done->count_down();
    }
  }

  std::mutex guard_;
  std::vector<std::unique_ptr<worker>> workers_;
  std::vector<worker *> idle_;
};

thread_keeper &keeper() {
  static std::mutex guard;
  static thread_keeper *kept = new thread_keeper;  // lives to the end of the process
  const std::lock_guard<std::mutex> lock(guard);
  // A forked child has none of its parent's threads: it keeps its own.
  // The parent's record stays reachable and is never used again.
  if (kept->owner != getpid()) {
    static std::vector<thread_keeper *> of_parents;
    of_parents.push_back(kept);
    kept = new thread_keeper;
  }
  return *kept;
}

}  // namespace

void run_on_threads(int n, const std::function<void(int)> &body) {
  std::mutex guard;
  std::exception_ptr first_failure;
  auto guarded = [&](int t) {
    try {
      body(t);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(guard);
      if (!first_failure) first_failure = std::current_exception();
    }
  };
  std::vector<int> not_started;
  if (n > 1) {
    thread_keeper &threads = keeper();
    const std::vector<thread_keeper::worker *> taken = threads.take(n - 1);
    std::latch done(static_cast<std::ptrdiff_t>(taken.size()));
    for (int t = 1; t < n; ++t) {
      if (t <= static_cast<int>(taken.size()))
        thread_keeper::run(
            taken[t - 1], [&guarded, t] { guarded(t); }, done);
      else
        not_started.push_back(t);
    }
    guarded(0);
    done.wait();
  } else if (n == 1) {
    guarded(0);
  }
  for (int t : not_started) guarded(t);
  if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace qelvox_main
