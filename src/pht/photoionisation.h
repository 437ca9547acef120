// Photoionisation as the adapter hands it out: Kissel's shell cross
// sections where the library's tables hold data, and beyond the end of a
// shell's table the share of the library's total photoionisation that the
// shell had there (see photoionisation.cpp for why).
//
// Only the adapter includes this header: it speaks libxrl's types.
#pragma once

#include <xraylib/xraylib.h>

#include <array>
#include <limits>

namespace pht::photoionisation {

// Runs a libxrl routine and tells whether it reported an error.
template <typename Call>
bool failed(Call &&call, double &value) {
  xrl_error *error = nullptr;
  value = call(&error);
  if (error == nullptr) return false;
  xrl_clear_error(&error);
  return true;
}

// As failed above, for a routine that takes the energy first.
template <typename Call>
bool failed(Call &&call, double E_keV, double &value) {
  return failed([&](xrl_error **e) { return call(E_keV, e); }, value);
}

constexpr int n_shells = Q3_SHELL + 1;

// Where an element's Kissel data end, shell by shell.
struct kissel_end {
  std::array<double, n_shells> end_keV;         // above it the shell is spliced; infinite when its data go on
  std::array<double, n_shells> share_of_photo;  // the shell over CS_Photo where its data end
  double photo_over_shares;                     // CS_Photo over the sum of those shares
  double first_end_keV = std::numeric_limits<double>::infinity();
};

// Determined on the first call for an element and kept for the process;
// safe from several threads at once.
const kissel_end &end_of_kissel_data(int Z);

// Photoionisation, summed over the shells and of one shell, in cm2/g;
// 0 where the library has no value (a shell below its edge, say).
double total(int Z, double E_keV);
double partial(int Z, int shell, double E_keV);

// A Kissel vacancy routine of libxrl for shell: its own shell's
// photoionisation plus the cross sections passed in for the higher shells,
// times constants of the atom. call(E, error) runs it at energy E with the
// caller's other arguments. Beyond the end of the data the library's own
// shell value is replaced by the spliced one; where the library refuses
// the energy, the constant part is taken at the end of the data, where it
// answers.
template <typename Call>
double vacancy_routine(int Z, int shell, double E_keV, Call &&call) {
  const double end_keV =
      (Z >= 1 && Z <= 94 && shell >= 0 && shell < n_shells) ? end_of_kissel_data(Z).end_keV[shell] : E_keV;
  double value = 0.0;
  if (E_keV <= end_keV) return failed(call, E_keV, value) ? 0.0 : value;
  double at_keV = E_keV;
  if (failed(call, at_keV, value)) {
    at_keV = end_keV;
    if (failed(call, at_keV, value)) return 0.0;
  }
  double own_at = 0.0;
  if (failed([&](xrl_error **e) { return ::CS_Photo_Partial(Z, shell, at_keV, e); }, own_at)) own_at = 0.0;
  return value - own_at + partial(Z, shell, E_keV);
}

}  // namespace pht::photoionisation
