/*
 * Hands out the numbers of a run's photons to threads, translates them into places within
 * intervals and lines, and counts the finished ones for the progress output. A thread takes a
 * chunk, then splits it with range_at, moving begin on by count until the chunk is used up.
 * Threads share only atomic counters, and a mutex keeps the printed percentages in order.
 */
#include "engine/photon_chunks.h"

#include <algorithm>
#include <cstdio>

namespace qelvox_main {

photon_chunks::photon_chunks(int n_intervals, std::int64_t photons_per_interval, int n_lines,
                             std::int64_t photons_per_line, int n_threads)
    : n_intervals_(std::max(n_intervals, 0)),
      photons_per_interval_(std::max<std::int64_t>(photons_per_interval, 0)),
      n_lines_(std::max(n_lines, 0)),
      photons_per_line_(std::max<std::int64_t>(photons_per_line, 0)),
      total_(n_intervals_ * photons_per_interval_ + n_lines_ * photons_per_line_) {
  // About 64 chunks per thread: the last ones, taken while others finish,
  // are a small part of anyone's time; and a chunk of at least a few
  // hundred photons makes the one shared counter cheap to take from.
  constexpr std::int64_t chunks_per_thread = 64, smallest = 256, largest = 16384;
  // With 1000000 photons and 8 threads this is 1000000 / 512 = 1953; with 10000 photons it would
  // be 19 and is raised to 256.
  chunk_ = std::clamp(total_ / (chunks_per_thread * std::max(n_threads, 1)), smallest, largest);
}

bool photon_chunks::take(std::int64_t &begin, std::int64_t &end) {
  // The atomic addition alone keeps chunks disjoint, so relaxed order is enough. The counter also
  // moves on when nothing is left.
  begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
  if (begin >= total_) return false;
  end = std::min(begin + chunk_, total_);
  return true;
}

photon_range photon_chunks::range_at(std::int64_t begin, std::int64_t end) const {
  photon_range range;
  const std::int64_t continuous_photons = n_intervals_ * photons_per_interval_;
  if (begin < continuous_photons) {
    range.continuous = true;
    range.segment = static_cast<int>(begin / photons_per_interval_) + 1;
    range.first = begin % photons_per_interval_;
    range.count = std::min(end - begin, photons_per_interval_ - range.first);
  } else {
    const std::int64_t k = begin - continuous_photons;
    range.segment = static_cast<int>(k / photons_per_line_) + 1;
    range.first = k % photons_per_line_;
    range.count = std::min(end - begin, photons_per_line_ - range.first);
  }
  return range;
}

void run_progress::photons_done(std::int64_t n) {
  const std::int64_t done = done_.fetch_add(n, std::memory_order_relaxed) + n;
  if (!verbose_ || total_ <= 0) return;
  const int reached = static_cast<int>(std::min<std::int64_t>(100 * done / total_, 100));
  // A cheap check without the lock; it is repeated below because another thread may print in
  // between.
  if (reached < next_percentage_.load(std::memory_order_relaxed)) return;
  const std::lock_guard<std::mutex> lock(print_);
  int next = next_percentage_.load(std::memory_order_relaxed);
  if (next > reached) return;  // another report wrote them meanwhile
  for (; next <= reached; ++next) std::printf("Simulating interactions at %3i %%\n", next);
  std::fflush(stdout);
  next_percentage_.store(next, std::memory_order_relaxed);
}

}  // namespace qelvox_main
