#ifndef QELVOX_PHYSICS_DB_TABLES_H
#define QELVOX_PHYSICS_DB_TABLES_H

// The engine's in-memory physics tables, loaded from the physics database
// for the elements of one input (qel_init_from_hdf5) and read, without
// locks, by every simulation thread. All arrays are column-major with the
// extents of the stored datasets reversed, so their bytes are the file's.

#include <array>
#include <span>
#include <string_view>

#include "common/column_major.h"
#include "qel_data.h"
#include "qel_export.h"
#include "qel_main.h"

namespace qelvox_aux {

// Energy grid and cumulative Rayleigh / Rayleigh+Compton probabilities:
// rayl_and_compt(e, 1) Rayleigh, rayl_and_compt(e, 2) Rayleigh + Compton.
struct interaction_prob {
  Array1D<double> energies;
  Array2D<double> rayl_and_compt;
};

// Shell-resolved Compton profiles; the shell index runs fastest in the 2-D
// tables: profile_partial_cdf(shell, point), qs_inv(shell, point).
struct compton_profiles {
  Array1D<int> shell_indices;  // atomic-data library shell codes
  Array1D<double> qs;
  Array2D<double> profile_partial_cdf;
  Array1D<double> profile_partial_cdf_inv;
  Array2D<double> qs_inv;
  Array1D<double> random_numbers;
  Array1D<double> profile_total_icdf;
};

// One loaded element.
struct qel_hdf5_z {
  Array2D<double> rayleightheta_icdf;  // (e = 1..nE, r = 1..nR), rad
  Array2D<double> comptontheta_icdf;   // (e = 1..nE, r = 1..nR), rad
  Array1D<double> energies;            // keV, grid of both theta tables
  Array1D<double> randomnumbers;       // probability grid of the theta tables
  Array1D<double> fluoryieldscorr;     // s = 0..8 (K, L1 .. M5), lower bound 0
  interaction_prob interaction_probs;
  qelvox_aux::compton_profiles compton_profiles;
  int z = 0;       // atomic number
  int zindex = 0;  // own position k in qel_hdf5::qel_hdf5_zs
  // (s = 0..last_shell, k = 1..nZ, l = 1..nlines), lower bound 0 for s;
  // not allocated without variance reduction.
  Array3D<double> precalc_xrf_cs;
};

// Non-owning link from a layer's element to its loaded record.
struct qel_hdf5_zptr {
  const qel_hdf5_z *ptr = nullptr;
};

// Everything one load holds.
struct qel_hdf5 {
  Array1D<qel_hdf5_z> qel_hdf5_zs;  // k = 1..nZ, ascending atomic number
  Array2D<double> phi_icdf;         // (i = 1..nT, r = 1..nU), rad
  Array1D<double> thetas;           // polarisation parameter t, 0..0.5
  Array1D<double> randomnumbers;    // probability grid of phi_icdf
  Array1D<int> uniqz;               // Z = 1..94: position k of Z, 0 if not loaded
};

// The record behind an opaque handle, and back.
inline qel_hdf5 *from_handle(qel_hdf5FPtr handle) { return reinterpret_cast<qel_hdf5 *>(handle); }
inline qel_hdf5FPtr to_handle(qel_hdf5 *tables) { return reinterpret_cast<qel_hdf5FPtr>(tables); }

// Group names of the physics database: the exported tables of qel_data.h.
inline constexpr int max_atomic_number = 94;

// Allocates energies(1..n) as a copy of the grid and rayl_and_compt(1..n, 1..2)
// for the caller to fill.
QEL_API void assign_interaction_prob(interaction_prob &ip, std::span<const double> grid);

}  // namespace qelvox_aux

#endif
