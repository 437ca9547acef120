#ifndef QELVOX_PHYSICS_DB_TABLE_COMPUTATIONS_H
#define QELVOX_PHYSICS_DB_TABLE_COMPUTATIONS_H

// Every table of the physics database, computed from the atomic-data
// library: inverse cumulative distributions of the polar scattering angle
// (Rayleigh, Compton), of the Compton momentum (total and per shell) and
// of the polarised azimuth, interaction probabilities, Coster-Kronig
// corrected fluorescence yields and shell vacancy cross sections for every
// line. Each function computes one table and does no I/O; the builder
// (database_builder.cpp) schedules them over threads and writes them.
//
// Layouts follow the database file: 2-D tables are stored with their
// first-named index running fastest.

#include <array>
#include <functional>
#include <span>
#include <vector>

#include "qel_export.h"

namespace qelvox_data {

// Fine integration grids.
inline constexpr int nintervals_theta = 100000;
inline constexpr int nintervals_phi = 100000;
inline constexpr int nintervals_pz = 10000000;
inline constexpr double maxpz = 100.0;
inline constexpr double maxe = 200.0;
// 0.1 keV and π as the tables hold them, in single precision.
inline constexpr double lowe = static_cast<double>(0.1f);
inline constexpr double pi_s = static_cast<double>(3.14159265358979323846f);
inline constexpr double two_pi_s = 2.0 * pi_s;

inline constexpr int n_table_shells = 9;  // K, L1 .. L3, M1 .. M5
inline constexpr int n_cascade_kinds = 4;
inline constexpr int n_lines = 219;  // line codes -1 .. -219

// The sizes of the short tables (those of the database file by default).
struct TableSizes {
  int nintervals_r = 2000;       // probability points of the theta and phi tables
  int nintervals_e = 400;        // energies of the theta tables
  int maxz = 94;                 // emitting elements of the XRF tables
  int nintervals_e_ip = 20000;   // interaction-probability grid before the edges
  int ncompton_profiles = 10001; // points of every Compton-profile table
  int nintervals_theta2 = 200;   // polarisation parameters of the phi table
};

// Grids shared read-only by all computations.
struct SharedGrids {
  std::vector<double> polar_angles;            // 100000 angles 0 .. π_s
  std::vector<double> polar_sines;             // their sines
  std::vector<double> energies;                // nintervals_e, lowe .. maxe
  std::vector<double> rs;                      // nintervals_r, 0 .. 1
  std::vector<double> qs;                      // ncompton_profiles, 0 .. maxpz
  std::vector<double> profile_partial_cdf_inv; // ncompton_profiles, 0 .. 0.5
  std::vector<double> profile_random_numbers;  // ncompton_profiles, 0 .. 1
  std::vector<double> fine_pz;                 // 10000000 momenta 0 .. maxpz
  QEL_API explicit SharedGrids(const TableSizes &sizes);
};

// Which differential cross section a polar-angle table integrates.
enum class Scattering { rayleigh, compton };

// Polar-angle ICDF of element Z at energy E: nintervals_r angles written to
// out[0], out[stride], ...; work is resized as needed (thread-private).
QEL_API void theta_icdf(int Z, double energy, Scattering kind, const SharedGrids &grids, std::vector<double> &work,
                        double *out, std::size_t stride);

// Energy grid with the edge pairs of K .. M5 and the cumulative Rayleigh
// and Rayleigh + Compton probabilities, (i, column) with i fastest.
struct InteractionProbabilities {
  std::vector<double> energies;
  std::vector<double> rayl_and_compt;
};
QEL_API InteractionProbabilities interaction_probabilities(int Z, int nintervals_e_ip);

// Library shell codes with a Compton profile: 0 (K) and every shell 1..30
// that holds electrons.
QEL_API std::vector<int> compton_profile_shells(int Z);

// Total-profile ICDF on the profiles' probability grid.
QEL_API void total_profile_icdf(int Z, const SharedGrids &grids, std::vector<double> &work, double *out);

// Cumulative partial profile of one shell on the coarse momentum grid
// (ending at exactly 0.5) and its inverse on the grid 0 .. 0.5, each written
// with the given stride. Returns false after "findpos error" when the fine
// cumulative table cannot be inverted.
QEL_API bool partial_profile(int Z, int shell, const SharedGrids &grids, std::vector<double> &work, double *cdf_out,
                             double *qs_inv_out, std::size_t stride);

// Scales a cumulative table of n values (every stride-th) so that it ends
// at exactly 0.5.
QEL_API void scale_to_half(double *values, std::size_t n, std::size_t stride);

// Fluorescence yields corrected for Coster-Kronig transitions, K .. M5.
QEL_API std::array<double, n_table_shells> corrected_fluor_yields(int Z);

// Vacancy cross sections of shells K, L1 .. L3, M1 .. M5 of element Z at
// energy E, with K the K shell's, for one cascade kind numbered as the
// database's cascade groups: 1 none, 2 non-radiative, 3 radiative, 4 full
// (all zero for any other). With last_shell 3 the M shells are neither
// computed nor set; with 8 all are.
QEL_API std::array<double, n_table_shells> vacancy_cross_sections(int cascade_kind, int Z, double E, double K,
                                                                  int last_shell);

// Vacancy cross sections of element Z at every line of every emitting
// element 1..maxz, (l, Z2, shell, cascade kind) with l fastest:
// out[(l-1) + 219·((Z2-1) + maxz·((s-1) + 9·(c-1)))].
QEL_API void xrf_cross_sections(int Z, int maxz, double *out);

// Azimuth ICDF of polarised scattering for parameter t: nintervals_r angles
// written to out[0], out[stride], ...
QEL_API void phi_icdf(double t, std::span<const double> rs, std::vector<double> &work, double *out,
                      std::size_t stride);

// All tables of one element, laid out as the file stores them.
struct ElementTables {
  int Z = 0;
  std::vector<double> rayleigh_theta;  // (e, r), e fastest
  std::vector<double> compton_theta;   // (e, r), e fastest
  std::array<double, n_table_shells> fluor_yield_corr{};
  InteractionProbabilities ip;
  std::vector<int> shell_indices;
  std::vector<double> profile_partial_cdf;  // (shell, k), shell fastest
  std::vector<double> qs_inv;               // (shell, j), shell fastest
  std::vector<double> profile_total_icdf;
  std::vector<double> precalc_xrf_cs;  // as xrf_cross_sections
};

// Computes the tables of the listed elements on all threads and hands each
// element, complete, to the sink on the calling thread in list order,
// releasing it afterwards, so that only the elements in flight are held in
// memory. Stops early and returns false when the sink returns false or a
// table cannot be computed. Writes "Generating datasets for element %3d"
// when an element is started.
using ElementSink = std::function<bool(ElementTables &&)>;
QEL_API bool compute_element_tables(std::span<const int> elements, const TableSizes &sizes,
                                    const SharedGrids &grids, const ElementSink &sink);

// The polarisation parameters (nintervals_theta2, 0 .. 0.5) and the phi
// table (t, r), t fastest.
struct AzimuthTables {
  std::vector<double> thetas;
  std::vector<double> phi;
};
QEL_API AzimuthTables compute_azimuth_tables(const TableSizes &sizes, std::span<const double> rs);

}  // namespace qelvox_data

#endif
