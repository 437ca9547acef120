// The table computations on caller-allocated flat buffers, for callers of
// the library that lay the tables out themselves. Element Z runs fastest
// in every per-element buffer:
//   rayleigh_theta, compton_theta (Z, e, r) at (Z-1) + maxz·((e-1) + nE·(r-1))
//   fluor_yield_corr (Z, s) at (Z-1) + maxz·(s-1)
//   precalc_xrf_cs (Z, c, s, Z2, l) at (Z-1) + maxz·((c-1) + 4·((s-1) + 9·((Z2-1) + maxz·(l-1))))
// and ip / cp hold one record per element with arrays the computation
// allocates; release them with qel_deallocate (the three grids that all cp
// records share once).

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "physics_db/table_computations.h"
#include "qel_data.h"
#include "qel_pht.h"

namespace {

template <class T>
T *copy_out(const std::vector<T> &values) {
  T *out = static_cast<T *>(g_malloc_n(std::max<std::size_t>(values.size(), 1), sizeof(T)));
  std::copy(values.begin(), values.end(), out);
  return out;
}

}  // namespace

void qel_db_Z_specific(void *rayleigh_thetaptr, void *compton_thetaptr, void *energiesptr, void *rsptr,
                       void *fluor_yield_corrptr, void *ipptr, int nintervals_r, int nintervals_e, int maxz,
                       int nintervals_e_ip, void *precalc_xrf_csptr, void *compton_profiles_ptr,
                       int ncompton_profiles) {
  using namespace qelvox_data;
  pht::SetErrorMessages(0);
  TableSizes sizes;
  sizes.nintervals_r = nintervals_r;
  sizes.nintervals_e = nintervals_e;
  sizes.maxz = maxz;
  sizes.nintervals_e_ip = nintervals_e_ip;
  sizes.ncompton_profiles = ncompton_profiles;
  const SharedGrids grids(sizes);
  std::copy(grids.energies.begin(), grids.energies.end(), static_cast<double *>(energiesptr));
  std::copy(grids.rs.begin(), grids.rs.end(), static_cast<double *>(rsptr));

  auto *rayleigh = static_cast<double *>(rayleigh_thetaptr);
  auto *compton = static_cast<double *>(compton_thetaptr);
  auto *yields = static_cast<double *>(fluor_yield_corrptr);
  auto *xrf = static_cast<double *>(precalc_xrf_csptr);
  auto *ip = static_cast<interaction_probc *>(ipptr);
  auto *cp = static_cast<compton_profilesc *>(compton_profiles_ptr);
  double *qs = copy_out(grids.qs);
  double *cdf_inv = copy_out(grids.profile_partial_cdf_inv);
  double *random_numbers = copy_out(grids.profile_random_numbers);
  const std::size_t mz = static_cast<std::size_t>(maxz);

  std::vector<int> elements(mz);
  std::iota(elements.begin(), elements.end(), 1);
  compute_element_tables(elements, sizes, grids, [&](ElementTables &&t) {
    const std::size_t z = static_cast<std::size_t>(t.Z - 1);
    for (std::size_t er = 0; er < t.rayleigh_theta.size(); ++er) {
      rayleigh[z + mz * er] = t.rayleigh_theta[er];
      compton[z + mz * er] = t.compton_theta[er];
    }
    for (std::size_t s = 0; s < t.fluor_yield_corr.size(); ++s) yields[z + mz * s] = t.fluor_yield_corr[s];
    for (std::size_t c = 0; c < n_cascade_kinds; ++c)
      for (std::size_t s = 0; s < n_table_shells; ++s)
        for (std::size_t z2 = 0; z2 < mz; ++z2)
          for (std::size_t l = 0; l < n_lines; ++l)
            xrf[z + mz * (c + n_cascade_kinds * (s + n_table_shells * (z2 + mz * l)))] =
                t.precalc_xrf_cs[l + n_lines * (z2 + mz * (s + n_table_shells * c))];
    ip[z] = {static_cast<int>(t.ip.energies.size()), copy_out(t.ip.energies), copy_out(t.ip.rayl_and_compt)};
    cp[z] = {static_cast<int>(t.shell_indices.size()), ncompton_profiles, copy_out(t.shell_indices), qs,
             copy_out(t.profile_partial_cdf), cdf_inv, copy_out(t.qs_inv), random_numbers,
             copy_out(t.profile_total_icdf)};
    return true;
  });
}

void qel_db_Z_independent(void *phiptr, void *thetasptr, void *rsptr, int nintervals_theta2, int nintervals_r) {
  using namespace qelvox_data;
  TableSizes sizes;
  sizes.nintervals_theta2 = nintervals_theta2;
  sizes.nintervals_r = nintervals_r;
  const double *rs = static_cast<const double *>(rsptr);
  const AzimuthTables tables = compute_azimuth_tables(sizes, std::span<const double>(rs, nintervals_r));
  std::copy(tables.phi.begin(), tables.phi.end(), static_cast<double *>(phiptr));
  std::copy(tables.thetas.begin(), tables.thetas.end(), static_cast<double *>(thetasptr));
}
