// Runs the table computations of many elements on all threads.
//
// An element's tables split into independent pieces of similar cost (a
// block of energies of one polar-angle table, one shell's partial profile,
// the total profile, the small tables). The pieces of all elements, in
// element order, form one queue that every thread draws from, so heavy
// elements do not leave threads idle at the end. The calling thread
// (thread 0) also hands every completed element, in order, to the sink
// between its own pieces; the sink writes it and the element is released,
// so only the few elements in flight are held in memory.

#include <omp.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

#include "physics_db/table_computations.h"

namespace qelvox_data {

namespace {

enum class PieceKind { partial_profile, total_profile, small_tables, rayleigh_theta, compton_theta };

struct Piece {
  int element;  // position in the element list
  PieceKind kind;
  int first = 0;  // shell position, or first energy index (0-based)
  int count = 0;  // number of energies
};

constexpr int energies_per_piece = 25;

class Scheduler {
 public:
  Scheduler(std::span<const int> elements, const TableSizes &sizes, const SharedGrids &grids)
      : elements_(elements), sizes_(sizes), grids_(grids), n_(elements.size()), slots_(n_), once_(n_),
        remaining_(n_), shells_(n_) {
    for (std::size_t k = 0; k < n_; ++k) {
      shells_[k] = compton_profile_shells(elements_[k]);
      const std::size_t before = pieces_.size();
      for (int s = 0; s < static_cast<int>(shells_[k].size()); ++s)
        pieces_.push_back({static_cast<int>(k), PieceKind::partial_profile, s, 0});
      pieces_.push_back({static_cast<int>(k), PieceKind::total_profile});
      pieces_.push_back({static_cast<int>(k), PieceKind::small_tables});
      for (PieceKind kind : {PieceKind::rayleigh_theta, PieceKind::compton_theta})
        for (int e = 0; e < sizes_.nintervals_e; e += energies_per_piece)
          pieces_.push_back({static_cast<int>(k), kind, e, std::min(energies_per_piece, sizes_.nintervals_e - e)});
      remaining_[k].store(static_cast<int>(pieces_.size() - before));
    }
  }

  bool run(const ElementSink &sink) {
#pragma omp parallel
    {
      std::vector<double> work;
      const bool writer = omp_get_thread_num() == 0;
      for (;;) {
        if (writer) deliver(sink, false);
        const std::size_t p = next_piece_.fetch_add(1);
        if (p >= pieces_.size() || failed_.load()) break;
        const bool ok = compute(pieces_[p], work);
        finish_piece(pieces_[p].element, ok);
      }
      if (writer) deliver(sink, true);
    }
    return !failed_.load() && delivered_ == n_;
  }

 private:
  ElementTables &element(int k) {
    std::call_once(once_[k], [&] {
      const int Z = elements_[k];
      std::printf("Generating datasets for element %3d\n", Z);
      std::fflush(stdout);
      auto t = std::make_unique<ElementTables>();
      const std::size_t theta_size = static_cast<std::size_t>(sizes_.nintervals_e) * sizes_.nintervals_r;
      const std::size_t profile_size = shells_[k].size() * static_cast<std::size_t>(sizes_.ncompton_profiles);
      t->Z = Z;
      t->rayleigh_theta.resize(theta_size);
      t->compton_theta.resize(theta_size);
      t->shell_indices = shells_[k];
      t->profile_partial_cdf.resize(profile_size);
      t->qs_inv.resize(profile_size);
      t->profile_total_icdf.resize(static_cast<std::size_t>(sizes_.ncompton_profiles));
      t->precalc_xrf_cs.resize(static_cast<std::size_t>(n_lines) * sizes_.maxz * n_table_shells * n_cascade_kinds);
      slots_[k] = std::move(t);
    });
    return *slots_[k];
  }

  bool compute(const Piece &piece, std::vector<double> &work) {
    try {
      ElementTables &t = element(piece.element);
      const int Z = t.Z;
      switch (piece.kind) {
        case PieceKind::partial_profile: {
          const std::size_t nS = t.shell_indices.size();
          return partial_profile(Z, t.shell_indices[piece.first], grids_, work,
                                 t.profile_partial_cdf.data() + piece.first, t.qs_inv.data() + piece.first, nS);
        }
        case PieceKind::total_profile:
          total_profile_icdf(Z, grids_, work, t.profile_total_icdf.data());
          return true;
        case PieceKind::small_tables:
          t.ip = interaction_probabilities(Z, sizes_.nintervals_e_ip);
          t.fluor_yield_corr = corrected_fluor_yields(Z);
          xrf_cross_sections(Z, sizes_.maxz, t.precalc_xrf_cs.data());
          return true;
        case PieceKind::rayleigh_theta:
        case PieceKind::compton_theta: {
          const bool rayleigh = piece.kind == PieceKind::rayleigh_theta;
          std::vector<double> &table = rayleigh ? t.rayleigh_theta : t.compton_theta;
          for (int e = piece.first; e < piece.first + piece.count; ++e)
            theta_icdf(Z, grids_.energies[e], rayleigh ? Scattering::rayleigh : Scattering::compton, grids_, work,
                       table.data() + e, static_cast<std::size_t>(sizes_.nintervals_e));
          return true;
        }
      }
    } catch (const std::bad_alloc &) {
      std::fprintf(stderr, "Could not allocate memory for the tables of element %d. Aborting\n",
                   elements_[piece.element]);
    }
    return false;
  }

  void finish_piece(int k, bool ok) {
    if (!ok) failed_.store(true);
    if (remaining_[k].fetch_sub(1) == 1 || !ok) {
      progress_.fetch_add(1);
      progress_.notify_all();
    }
  }

  // Hands completed elements to the sink in list order; with wait, until
  // all are delivered or the run has failed.
  void deliver(const ElementSink &sink, bool wait) {
    while (delivered_ < n_ && !failed_.load()) {
      const int seen = progress_.load();
      if (remaining_[delivered_].load() == 0) {
        bool ok = false;
        try {
          ok = sink(std::move(*slots_[delivered_]));
        } catch (const std::bad_alloc &) {
          std::fprintf(stderr, "Could not allocate memory while writing element %d. Aborting\n",
                       elements_[delivered_]);
        }
        slots_[delivered_].reset();
        if (!ok) {
          failed_.store(true);
          return;
        }
        ++delivered_;
      } else if (wait) {
        progress_.wait(seen);
      } else {
        return;
      }
    }
  }

  std::span<const int> elements_;
  const TableSizes &sizes_;
  const SharedGrids &grids_;
  std::size_t n_;
  std::vector<std::unique_ptr<ElementTables>> slots_;
  std::vector<std::once_flag> once_;
  std::vector<std::atomic<int>> remaining_;
  std::vector<std::vector<int>> shells_;
  std::vector<Piece> pieces_;
  std::atomic<std::size_t> next_piece_{0};
  std::atomic<bool> failed_{false};
  std::atomic<int> progress_{0};
  std::size_t delivered_ = 0;  // only the calling thread touches it
};

}  // namespace

bool compute_element_tables(std::span<const int> elements, const TableSizes &sizes, const SharedGrids &grids,
                            const ElementSink &sink) {
  Scheduler scheduler(elements, sizes, grids);
  return scheduler.run(sink);
}

AzimuthTables compute_azimuth_tables(const TableSizes &sizes, std::span<const double> rs) {
  AzimuthTables tables;
  const int nt = sizes.nintervals_theta2;
  tables.thetas.resize(static_cast<std::size_t>(nt));
  for (int i = 1; i <= nt; ++i) tables.thetas[i - 1] = (i - 1) * 0.5 / (nt - 1);
  tables.phi.resize(static_cast<std::size_t>(nt) * rs.size());
  std::printf("Generating element independent datasets\n");
  std::fflush(stdout);
#pragma omp parallel
  {
    std::vector<double> work;
#pragma omp for schedule(static)
    for (int i = 0; i < nt; ++i) phi_icdf(tables.thetas[i], rs, work, tables.phi.data() + i, static_cast<std::size_t>(nt));
  }
  return tables;
}

}  // namespace qelvox_data
