// The source photons of one run as one numbered sequence (the photons of
// every continuous interval, then those of every discrete line) that the
// threads take in chunks as they become free. A fixed share per thread
// lets the run wait for its slowest core: on a machine whose cores run at
// different speeds (a loaded host, performance and efficiency cores) the
// fast ones would sit idle at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "qel_export.h"

namespace qelvox_main {

// Where a run of consecutive photon numbers lies: in which interval or
// line (from 1), from which of its photons (from 0), and how many.
struct photon_range {
  bool continuous = false;
  int segment = 0;
  std::int64_t first = 0;
  std::int64_t count = 0;
};

class photon_chunks {
 public:
  // Every interval holds photons_per_interval photons, every line
  // photons_per_line; the chunks are small enough that each of n_threads
  // threads takes many of them, large enough that taking one costs nothing.
  QEL_API photon_chunks(int n_intervals, std::int64_t photons_per_interval, int n_lines, std::int64_t photons_per_line,
                        int n_threads);

  // The next chunk [begin, end) of photon numbers; false when all are taken.
  QEL_API bool take(std::int64_t &begin, std::int64_t &end);
  // The part of [begin, end) that lies in one interval or line: the first
  // such part; begin + count is where the next starts.
  QEL_API photon_range range_at(std::int64_t begin, std::int64_t end) const;

  std::int64_t total() const { return total_; }
  std::int64_t chunk_size() const { return chunk_; }
  std::int64_t photons_per_line() const { return photons_per_line_; }

 private:
  int n_intervals_;
  std::int64_t photons_per_interval_;
  int n_lines_;
  std::int64_t photons_per_line_;
  std::int64_t total_;
  std::int64_t chunk_;
  std::atomic<std::int64_t> next_{0};
};

// The progress lines of a run ("Simulating interactions at  n %") over all
// its photons, whichever thread finished them: each thread reports its
// finished photons now and then, and the report that crosses a percentage
// writes the lines up to it, in order, each once.
class run_progress {
 public:
  run_progress(bool verbose, std::int64_t total) : verbose_(verbose), total_(total) {}

  QEL_API void photons_done(std::int64_t n);

 private:
  bool verbose_;
  std::int64_t total_;
  std::atomic<std::int64_t> done_{0};
  std::mutex print_;
  std::atomic<int> next_percentage_{1};  // written under print_
};

}  // namespace qelvox_main
