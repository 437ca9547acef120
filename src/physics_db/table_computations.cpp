// The physics tables of the database, each computed from the atomic-data
// library on a fine grid and reduced to a short table by one forward walk.

#include "physics_db/table_computations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/numeric.h"
#include "qel_pht.h"

namespace qelvox_data {

namespace {

// n points a + (i-1)·(b - a)/(n - 1), i = 1..n, as the tables define them.
std::vector<double> uniform_grid(double a, double span, int n) {
  // The second argument is the width of the range, not its end, and n must be at least 2, since n
  // = 1 divides by zero. With a = 0, span = 0.5 and n = 3 the points are 0, 0.25 and 0.5.
  std::vector<double> grid(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) grid[i - 1] = a + (i - 1) * span / (n - 1);
  return grid;
}

// The reduction of a normalised density, given as its interval masses, to
// a table on the probability grid rs: walking the intervals forward, the
// first interval whose cumulative mass reaches rs(j) gives its lower grid
// point to entry j, and serves no other entry. Entries that the walk does
// not reach (all mass crowded into the last intervals, or a sum that is not
// finite) take the grid's last point, so that a table never decreases.
void walk_cumulative(std::span<const double> masses, double sum, std::span<const double> points,
                     std::span<const double> rs, double *out, std::size_t stride) {
  // points holds one value more than masses, since interval k runs from points[k] to points[k +
  // 1]. With normalised masses 0.75, 0.125, 0.125 and rs = 0, 0.5, 1 the entries become points[0],
  // points[1] and points[2]: the first interval already passes 0.5, but it has been spent on entry
  // 0.
  const std::size_t n_out = rs.size();
  std::size_t j = 0;
  double cumulative = 0.0;
  for (std::size_t k = 0; k < masses.size() && j < n_out; ++k) {
    cumulative += masses[k] / sum;
    if (cumulative >= rs[j]) {
      out[j * stride] = points[k];
      ++j;
    }
  }
  // A zero sum also ends here: 0/0 makes cumulative NaN, every comparison with rs fails, and the
  // whole table takes the last point.
  for (; j < n_out; ++j) out[j * stride] = points.back();
}

}  // namespace

// The grids depend on the sizes alone and not on an element, so one object serves all elements.
// The energy grid passes maxe - lowe because uniform_grid wants a width.
SharedGrids::SharedGrids(const TableSizes &sizes)
    : polar_angles(uniform_grid(0.0, pi_s, nintervals_theta)),
      energies(uniform_grid(lowe, maxe - lowe, sizes.nintervals_e)),
      rs(uniform_grid(0.0, 1.0, sizes.nintervals_r)),
      qs(uniform_grid(0.0, maxpz, sizes.ncompton_profiles)),
      profile_partial_cdf_inv(uniform_grid(0.0, 0.5, sizes.ncompton_profiles)),
      profile_random_numbers(uniform_grid(0.0, 1.0, sizes.ncompton_profiles)),
      fine_pz(uniform_grid(0.0, maxpz, nintervals_pz)) {
  // Index k matches polar_angles, which lets theta_icdf pair an angle with its sine without
  // recomputing it for each element and energy.
  polar_sines.reserve(polar_angles.size());
  for (double angle : polar_angles) polar_sines.push_back(std::sin(angle));
}

// Tabulates scattering angle against cumulative probability: trapezoid masses of the density go
// into work, and walk_cumulative reduces them to rs.size() entries, stride apart in out. The
// former contents of work are lost.
void theta_icdf(int Z, double energy, Scattering kind, const SharedGrids &grids, std::vector<double> &work,
                double *out, std::size_t stride) {
  const std::vector<double> &theta = grids.polar_angles;
  const std::size_t n = theta.size();
  auto f = [&](std::size_t k) {
    const double angle = theta[k];
    const double dcs = kind == Scattering::rayleigh ? pht::DCS_Rayl(Z, energy, angle) : pht::DCS_Compt(Z, energy, angle);
    // The sine is the solid-angle weight of a polar angle. The constant 2π is left out because the
    // walk divides by the sum anyway.
    return dcs * grids.polar_sines[k];
  };
  work.resize(n - 1);
  double sum = 0.0;
  // The upper value of one interval is carried over as the lower value of the next, so the cross
  // section is evaluated once per grid point.
  double f_low = f(0);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double f_high = f(k + 1);
    work[k] = (theta[k + 1] - theta[k]) * 0.5 * (f_low + f_high);
    sum += work[k];
    f_low = f_high;
  }
  walk_cumulative(work, sum, theta, grids.rs, out, stride);
  // The walk hands out lower interval points, so its last entry can stop short of π. Pinning both
  // ends makes the table span the full range, even when a non-finite sum has filled it with π.
  out[(grids.rs.size() - 1) * stride] = pi_s;
  out[0] = 0.0;
}

// Returns an ascending energy grid with cumulative shares of the total cross section. If Rayleigh
// is 0.1 and Compton 0.2 of the total, the stored pair is 0.1 and 0.3, and what is left up to 1
// belongs to the other interactions.
InteractionProbabilities interaction_probabilities(int Z, int nintervals_e_ip) {
  InteractionProbabilities ip;
  ip.energies = uniform_grid(lowe, maxe - lowe, nintervals_e_ip);
  for (int shell = 0; shell <= 8; ++shell) {
    const double edge = pht::EdgeEnergy(Z, shell);
    // Two points straddle the absorption edge, so the jump in the cross section stays within a
    // 2e-5 wide interval instead of being smeared over a whole grid step. There is no upper test:
    // an edge above maxe extends the grid beyond it. The final size thus varies by element, up to
    // nintervals_e_ip + 18.
    if (edge >= lowe && edge > 0.0) {
      ip.energies.push_back(edge + 1e-5);
      ip.energies.push_back(edge - 1e-5);
    }
  }
  // The edge points were appended at the end, and the grid has to ascend again before the
  // probabilities are computed index by index.
  std::sort(ip.energies.begin(), ip.energies.end());
  const std::size_t n = ip.energies.size();
  // Two columns of n values follow one another: Rayleigh at i, Rayleigh plus Compton at n + i.
  ip.rayl_and_compt.resize(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const double E = ip.energies[i];
    const double total = pht::CS_Total_Kissel(Z, E);
    ip.rayl_and_compt[i] = pht::CS_Rayl(Z, E) / total;
    ip.rayl_and_compt[n + i] = ip.rayl_and_compt[i] + pht::CS_Compt(Z, E) / total;
  }
  return ip;
}

std::vector<int> compton_profile_shells(int Z) {
  // Shell 0 is listed without a test; the others need a positive occupation. Gaps close up, so a
  // position is not a shell number: with 1 and 4 occupied the list is 0, 1, 4 and position 2 means
  // shell 4.
  std::vector<int> shells{0};
  for (int shell = 1; shell <= 30; ++shell) {
    if (pht::ElectronConfig_Biggs(Z, shell) > 0.0) shells.push_back(shell);
  }
  return shells;
}

// Inverts the cumulative Compton profile over momenta from 0 to maxpz by the same trapezoid and
// walk as theta_icdf, with one entry per profile_random_numbers value.
void total_profile_icdf(int Z, const SharedGrids &grids, std::vector<double> &work, double *out) {
  const std::vector<double> &pz = grids.fine_pz;
  const std::size_t n = pz.size();
  work.resize(n - 1);
  double sum = 0.0;
  double j_low = pht::ComptonProfile(Z, pz[0]);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double j_high = pht::ComptonProfile(Z, pz[k + 1]);
    // The division by Z scales masses and sum alike, so it cancels in the walk.
    work[k] = (pz[k + 1] - pz[k]) * 0.5 * (j_low + j_high) / Z;
    sum += work[k];
    j_low = j_high;
  }
  const std::size_t n_out = grids.profile_random_numbers.size();
  walk_cumulative(work, sum, pz, grids.profile_random_numbers, out, 1);
  out[n_out - 1] = maxpz;
  out[0] = 0.0;
}

// The scale is applied before the division by the last value, so that the
// last value divides itself: multiplying by the factor 0.5 / last instead
// leaves it at 0.49999999999999994 for about one table in eight, below the
// inversion's last grid value 0.5.
void scale_to_half(double *values, std::size_t n, std::size_t stride) {
  if (n == 0) return;
  const std::size_t last = (n - 1) * stride;
  // Read before the loop, which overwrites this element too. Values 0, 1, 4 become 0, 0.125, 0.5.
  const double total = values[last];
  for (std::size_t k = 0; k < n; ++k) values[k * stride] = values[k * stride] * 0.5 / total;
  // Holds the end at 0.5 even if total is zero or not finite, though the entries before it may
  // then be NaN.
  values[last] = 0.5;
}

namespace {

// Trapezoid cumulative integral of the partial profile on a uniform grid,
// scaled to end at exactly 0.5.
void cumulative_partial_profile(int Z, int shell, std::span<const double> grid, double *out, std::size_t stride) {
  // One step width, taken from the first two points, serves the whole integral, so the grid must
  // be uniform and have at least two points.
  const double half_step = 0.5 * (grid[1] - grid[0]);
  out[0] = 0.0;
  double previous = pht::ComptonProfile_Partial(Z, shell, grid[0]);
  for (std::size_t k = 1; k < grid.size(); ++k) {
    const double current = pht::ComptonProfile_Partial(Z, shell, grid[k]);
    out[k * stride] = out[(k - 1) * stride] + half_step * (previous + current);
    previous = current;
  }
  scale_to_half(out, grid.size(), stride);
}

}  // namespace

// Fills two tables for one shell: the cumulative profile on the coarse qs grid, and its inverse,
// read off a much finer integral held in work. On false, qs_inv_out is filled only up to the
// failing entry.
bool partial_profile(int Z, int shell, const SharedGrids &grids, std::vector<double> &work, double *cdf_out,
                     double *qs_inv_out, std::size_t stride) {
  cumulative_partial_profile(Z, shell, grids.qs, cdf_out, stride);

  const std::vector<double> &pz = grids.fine_pz;
  work.resize(pz.size());
  cumulative_partial_profile(Z, shell, pz, work.data(), 1);

  // B is a view into work, so work must not be resized from here on.
  const std::span<const double> B(work);
  const int last_interval = static_cast<int>(pz.size()) - 1;
  int m = 0;
  for (std::size_t j = 0; j < grids.profile_partial_cdf_inv.size(); ++j) {
    const double x = grids.profile_partial_cdf_inv[j];
    // x rises with j, so the previous position is a close starting point for the next search;
    // positions 0 to 2 search without it.
    m = (m == 0 || m == 1 || m == 2) ? qelvox_aux::findpos(B, x) : qelvox_aux::findpos(B, x, m);
    // m counts from 1 and names the interval from B[m - 1] to B[m]; beyond last_interval, B[m]
    // would lie outside the array.
    if (m < 1 || m > last_interval) {
      std::fprintf(stderr, "findpos error\n");
      return false;
    }
    const double width = B[m] - B[m - 1];
    // Linear interpolation: x = 0.25 between B values 0.2 and 0.3 over pz 1.0 to 1.1 gives 1.05.
    // Where the cumulative curve is flat, the lower point avoids a division by zero.
    qs_inv_out[j * stride] = width > 0.0 ? pz[m - 1] + (pz[m] - pz[m - 1]) * (x - B[m - 1]) / width : pz[m - 1];
  }
  return true;
}

// Adds to each shell's own yield the yields of the higher subshells its vacancy can move to by
// Coster-Kronig transitions, weighted by the chance of getting there. K has no such partner and
// keeps its plain yield.
std::array<double, n_table_shells> corrected_fluor_yields(int Z) {
  auto w = [Z](int shell) { return pht::FluorYield(Z, shell); };
  auto f = [Z](int code) { return pht::CosKronTransProb(Z, code); };
  std::array<double, n_table_shells> y{};
  y[0] = w(0);

  const double L12 = f(1), L13 = f(2), L23 = f(4);
  // A vacancy reaches L3 directly or through L2: with L12 = 0.2, L13 = 0.3 and L23 = 0.1 the
  // weight of w(3) is 0.3 + 0.02 = 0.32.
  y[1] = w(1) + L12 * w(2) + (L13 + L12 * L23) * w(3);
  y[2] = w(2) + L23 * w(3);
  y[3] = w(3);

  const double f12 = f(5), f13 = f(6), f14 = f(7), f15 = f(8), f23 = f(9), f24 = f(10), f25 = f(11), f34 = f(12),
               f35 = f(13), f45 = f(14);
  const double M1 = w(4), M2 = w(5), M3 = w(6), M4 = w(7), M5 = w(8);
  // The weight of a shell sums the products along every route to it, so M4 has four terms and M5
  // eight. A change to one route must be carried through the rows below as well.
  y[4] = M1 + f12 * M2 + (f13 + f12 * f23) * M3 + (f14 + f12 * f24 + f13 * f34 + f12 * f23 * f34) * M4 +
         (f15 + f12 * f25 + f13 * f35 + f14 * f45 + f12 * f24 * f45 + f13 * f34 * f45 + f12 * f23 * f35 +
          f12 * f23 * f34 * f45) *
             M5;
  y[5] = M2 + f23 * M3 + (f24 + f23 * f34) * M4 + (f25 + f24 * f45 + f23 * f35 + f23 * f34 * f45) * M5;
  y[6] = M3 + f34 * M4 + (f35 + f34 * f45) * M5;
  y[7] = M4 + f45 * M5;
  y[8] = M5;
  return y;
}

namespace {

using ShellValues = std::array<double, n_table_shells>;

// K is stored but feeds no other shell here. The order is fixed, as each L or M call takes the
// results of the shells before it in its own group.
ShellValues pure_vacancies(int Z, double E, double K, int last_shell) {
  using namespace pht;
  ShellValues v{};
  v[0] = K;
  v[1] = PL1_pure_kissel(Z, E);
  v[2] = PL2_pure_kissel(Z, E, v[1]);
  v[3] = PL3_pure_kissel(Z, E, v[1], v[2]);
  // K and L are computed whatever last_shell is; up to 3 the M entries stay zero.
  if (last_shell <= 3) return v;
  v[4] = PM1_pure_kissel(Z, E);
  v[5] = PM2_pure_kissel(Z, E, v[4]);
  v[6] = PM3_pure_kissel(Z, E, v[4], v[5]);
  v[7] = PM4_pure_kissel(Z, E, v[4], v[5], v[6]);
  v[8] = PM5_pure_kissel(Z, E, v[4], v[5], v[6], v[7]);
  return v;
}

// The three cascade kinds share their argument pattern: every shell takes
// the K shell and all shells above it.
template <auto L1, auto L2, auto L3, auto M1, auto M2, auto M3, auto M4, auto M5>
ShellValues cascade_vacancies(int Z, double E, double K, int last_shell) {
  // Unlike the pure case, K enters every call and the L results enter the M calls, so the shells
  // must be filled from the inside out.
  ShellValues v{};
  v[0] = K;
  v[1] = L1(Z, E, v[0]);
  v[2] = L2(Z, E, v[0], v[1]);
  v[3] = L3(Z, E, v[0], v[1], v[2]);
  if (last_shell <= 3) return v;
  v[4] = M1(Z, E, v[0], v[1], v[2], v[3]);
  v[5] = M2(Z, E, v[0], v[1], v[2], v[3], v[4]);
  v[6] = M3(Z, E, v[0], v[1], v[2], v[3], v[4], v[5]);
  v[7] = M4(Z, E, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
  v[8] = M5(Z, E, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  return v;
}

}  // namespace

std::array<double, n_table_shells> vacancy_cross_sections(int cascade_kind, int Z, double E, double K,
                                                          int last_shell) {
  using namespace pht;
  switch (cascade_kind) {
    case 1:
      return pure_vacancies(Z, E, K, last_shell);
    case 2:
      return cascade_vacancies<PL1_auger_cascade_kissel, PL2_auger_cascade_kissel, PL3_auger_cascade_kissel,
                               PM1_auger_cascade_kissel, PM2_auger_cascade_kissel, PM3_auger_cascade_kissel,
                               PM4_auger_cascade_kissel, PM5_auger_cascade_kissel>(Z, E, K, last_shell);
    case 3:
      return cascade_vacancies<PL1_rad_cascade_kissel, PL2_rad_cascade_kissel, PL3_rad_cascade_kissel,
                               PM1_rad_cascade_kissel, PM2_rad_cascade_kissel, PM3_rad_cascade_kissel,
                               PM4_rad_cascade_kissel, PM5_rad_cascade_kissel>(Z, E, K, last_shell);
    case 4:
      return cascade_vacancies<PL1_full_cascade_kissel, PL2_full_cascade_kissel, PL3_full_cascade_kissel,
                               PM1_full_cascade_kissel, PM2_full_cascade_kissel, PM3_full_cascade_kissel,
                               PM4_full_cascade_kissel, PM5_full_cascade_kissel>(Z, E, K, last_shell);
    default:
      // An unknown kind yields all zeros rather than an error.
      return {};
  }
}

// Element Z is excited by the lines of each element Z2 up to maxz. out must hold n_lines · maxz ·
// n_table_shells · n_cascade_kinds values.
void xrf_cross_sections(int Z, int maxz, double *out) {
  using namespace pht;
  const double k_edge = EdgeEnergy(Z, 0);
  auto at = [&](int c, int s, int Z2, int l) -> double & {
    // The line index runs fastest and the cascade kind slowest; qel_db_Z_specific reads with this
    // same formula when it reorders the table.
    return out[(l - 1) + n_lines * ((Z2 - 1) + static_cast<std::size_t>(maxz) * ((s - 1) + n_table_shells * (c - 1)))];
  };
  for (int Z2 = 1; Z2 <= maxz; ++Z2) {
    for (int l = 1; l <= n_lines; ++l) {
      const double E = LineEnergy(Z2, -l);
      // Below the K edge the line cannot open the K shell. The value does not depend on the
      // cascade kind, so it is computed once for all of them.
      const double K = E >= k_edge ? CS_Photo_Partial(Z, 0, E) : 0.0;
      for (int c = 1; c <= n_cascade_kinds; ++c) {
        const ShellValues v = vacancy_cross_sections(c, Z, E, K, n_table_shells - 1);
        for (int s = 1; s <= n_table_shells; ++s) at(c, s, Z2, l) = v[s - 1];
      }
    }
  }
}

// The integral is known in closed form, so no masses are summed. It rises steadily only for |t| up
// to 0.5; at t = 0.5 and φ = π/4 it is about 0.045, against 0.125 for t = 0.
void phi_icdf(double t, std::span<const double> rs, std::vector<double> &work, double *out, std::size_t stride) {
  // Cumulative distribution of the density (1 - 2t·cos 2φ)/(2π) at φ_l.
  work.resize(nintervals_phi);
  for (int l = 0; l < nintervals_phi; ++l) work[l] = l * two_pi_s / (nintervals_phi - 1);
  std::size_t j = 0;
  for (int l = 0; l < nintervals_phi && j < rs.size(); ++l) {
    const double phi = work[l];
    const double cumulative = (phi - t * std::sin(2.0 * phi)) * 0.5 / pi_s;
    // The cumulative value belongs to the point φ itself, so that point is stored, not the lower
    // end of an interval as in walk_cumulative. One point again serves one entry.
    if (cumulative >= rs[j]) {
      out[j * stride] = phi;
      ++j;
    }
  }
  // Rounding can leave the last cumulative value just under 1; entries still open then take the
  // full turn.
  for (; j < rs.size(); ++j) out[j * stride] = two_pi_s;
  out[0] = 0.0;
  out[(rs.size() - 1) * stride] = two_pi_s;
}

}  // namespace qelvox_data
