// Photoionisation of the atomic-data adapter against an independent data
// set (python3-fisx, fixtures/make_photoionisation_reference.py), and its
// consistency across the energy where Kissel's tables end.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qel_pht.h"

namespace {

struct reference_row {
  int Z;
  double E_keV;
  double total, photo;
  double shells[4];  // K, L1, L2, L3
};

std::vector<reference_row> read_reference() {
  std::vector<reference_row> rows;
  std::ifstream file(QEL_PHOTOIONISATION_REFERENCE);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    reference_row r{};
    fields >> r.Z >> r.E_keV >> r.total >> r.photo >> r.shells[0] >> r.shells[1] >> r.shells[2] >> r.shells[3];
    if (fields) rows.push_back(r);
  }
  return rows;
}

double relative(double value, double reference) { return std::fabs(value / reference - 1.0); }

// Close to an edge the two data sets shape the cross sections differently
// (Kissel's tables follow the structure up to some 30 % above the edges,
// by up to 14 % for the K edge of Na and more at the M edges of the
// lanthanides, whose edges the two data sets place apart, too):
// there only a gross fault is caught, and the shells, which differ most,
// are not compared.
constexpr double band_below_edge = 1.15, band_above_edge = 1.3, near_edge_tolerance = 0.5;
bool near_an_edge(int Z, double E_keV) {
  for (int shell = 0; shell <= 15; ++shell) {  // K to N7
    const double edge = pht::EdgeEnergy(Z, shell);
    if (edge > 0.0 && E_keV > edge / band_below_edge && E_keV < band_above_edge * edge) return true;
  }
  return false;
}

}  // namespace

TEST(Photoionisation, AgreesWithAnIndependentDataSetOverAllElementsAndEnergies) {
  const std::vector<reference_row> rows = read_reference();
  ASSERT_GT(rows.size(), 5000u) << QEL_PHOTOIONISATION_REFERENCE;
  int failures = 0, shells_checked = 0, near_edge_points = 0, away_points = 0;
  for (const reference_row &r : rows) {
    std::ostringstream where;
    where << "Z " << r.Z << " at " << r.E_keV << " keV";
    const bool near_edge = near_an_edge(r.Z, r.E_keV);
    const double tolerance = near_edge ? near_edge_tolerance : 0.03;
    const double total = pht::CS_Total_Kissel(r.Z, r.E_keV);
    const double photo = pht::CS_Photo_Total(r.Z, r.E_keV);
    bool ok = relative(total, r.total) <= tolerance && relative(photo, r.photo) <= tolerance;
    EXPECT_LE(relative(total, r.total), tolerance) << where.str() << ": total " << total << " vs " << r.total;
    EXPECT_LE(relative(photo, r.photo), tolerance) << where.str() << ": photo " << photo << " vs " << r.photo;
    if (near_edge) {
      ++near_edge_points;
      continue;
    }
    ++away_points;
    for (int shell = 0; shell < 4; ++shell) {
      if (r.shells[shell] < 0.05 * r.photo) continue;
      ++shells_checked;
      const double partial = pht::CS_Photo_Partial(r.Z, shell, r.E_keV);
      ok = ok && relative(partial, r.shells[shell]) <= 0.05;
      EXPECT_LE(relative(partial, r.shells[shell]), 0.05)
          << where.str() << ": shell " << shell << " " << partial << " vs " << r.shells[shell];
    }
    if (!ok && ++failures > 20) FAIL() << "more than 20 points off, stopping";
  }
  EXPECT_GT(away_points, 2 * near_edge_points);
  EXPECT_GT(shells_checked, 4000);
}

// Above the K edge nothing in the photoionisation steps from one energy to
// the next, least of all where Kissel's data give way to the splice.
TEST(Photoionisation, IsContinuousAboveTheKEdge) {
  constexpr double step = 1.002;
  for (int Z = 1; Z <= 94; ++Z) {
    const double start = std::max(1.0, 1.2 * pht::EdgeEnergy(Z, 0));
    double previous_total = pht::CS_Photo_Total(Z, start) / pht::CS_Photo(Z, start);
    double previous_k = pht::CS_Photo_Partial(Z, 0, start) / pht::CS_Photo(Z, start);
    for (double E = start * step; E <= 200.0; E *= step) {
      const double photo = pht::CS_Photo(Z, E);
      const double total = pht::CS_Photo_Total(Z, E) / photo, k = pht::CS_Photo_Partial(Z, 0, E) / photo;
      ASSERT_LE(relative(total, previous_total), 0.005) << "Z " << Z << " at " << E << " keV";
      ASSERT_LE(relative(k, previous_k), 0.005) << "Z " << Z << " at " << E << " keV";
      previous_total = total;
      previous_k = k;
    }
  }
}

// The vacancy routines take their own shell's photoionisation from the same
// source as CS_Photo_Partial, and what they add from the higher shells'
// vacancies stays what the atom's constants make it, also past the energy
// where the library itself stops answering.
TEST(Photoionisation, VacancyRoutinesFollowTheShellCrossSections) {
  struct energies {
    int Z;
    double inside_keV, beyond_keV;
  } cases[] = {
      {6, 5.0, 30.0},    // carbon: data end near 9 keV
      {8, 10.0, 150.0},  // oxygen: beyond the library's own range too
      {14, 30.0, 120.0},
      {20, 60.0, 190.0},
  };
  for (const energies &c : cases) {
    SCOPED_TRACE(c.Z);
    const double pk_in = pht::CS_Photo_Partial(c.Z, 0, c.inside_keV);
    const double pk_out = pht::CS_Photo_Partial(c.Z, 0, c.beyond_keV);
    const double l1_out = pht::CS_Photo_Partial(c.Z, 1, c.beyond_keV);
    ASSERT_GT(l1_out, 0.0);
    EXPECT_DOUBLE_EQ(pht::PL1_pure_kissel(c.Z, c.beyond_keV), l1_out);
    // K-to-L1 transfer per K vacancy, from inside Kissel's range.
    const double per_k = (pht::PL1_full_cascade_kissel(c.Z, c.inside_keV, pk_in) -
                          pht::PL1_pure_kissel(c.Z, c.inside_keV)) / pk_in;
    EXPECT_NEAR(pht::PL1_full_cascade_kissel(c.Z, c.beyond_keV, pk_out), l1_out + per_k * pk_out,
                1e-9 * (l1_out + per_k * pk_out));
    const double l2 = pht::PL2_pure_kissel(c.Z, c.beyond_keV, l1_out);
    const double l3 = pht::PL3_pure_kissel(c.Z, c.beyond_keV, l1_out, l2);
    EXPECT_GE(l2, pht::CS_Photo_Partial(c.Z, 2, c.beyond_keV));
    EXPECT_GE(l3, pht::CS_Photo_Partial(c.Z, 3, c.beyond_keV));
    // The shells add up to the total.
    double sum = 0.0;
    for (int shell = 0; shell <= 30; ++shell) sum += pht::CS_Photo_Partial(c.Z, shell, c.beyond_keV);
    EXPECT_NEAR(sum, pht::CS_Photo_Total(c.Z, c.beyond_keV), 1e-9 * sum);
  }
}
