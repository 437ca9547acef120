#include "common/thread_team.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qelvox_main {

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
  {
    std::vector<std::jthread> others;
    others.reserve(n > 1 ? static_cast<std::size_t>(n - 1) : 0);
    for (int t = 1; t < n; ++t) {
      try {
        others.emplace_back(guarded, t);
      } catch (const std::system_error &) {
        not_started.push_back(t);
      }
    }
    if (n >= 1) guarded(0);
  }  // joins the others
  for (int t : not_started) guarded(t);
  if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace qelvox_main
