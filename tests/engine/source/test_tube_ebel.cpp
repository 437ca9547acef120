// The Ebel tube model against its own properties and the atomic-data
// library: the continuum grid and its zero at the voltage, the anode's
// lines at the library's energies and only below the voltage, the
// attenuation by window and filter, and the scaling with current and
// solid angle.

#include <gtest/gtest.h>

#include <glib.h>

#include <cmath>
#include <fstream>
#include <string>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "qel_data_structs.h"
#include "qel_pht.h"
#include "qel_tube.h"
#include "support/test_inputs.h"

namespace {

// qel_free_excitation releases the structure together with its line and continuum arrays, so the
// tests never free these one by one.
struct ExcitationDeleter {
  void operator()(qel_excitation *e) const { qel_free_excitation(e); }
};
using Excitation = std::unique_ptr<qel_excitation, ExcitationDeleter>;

struct Layer {
  qel_layer layer{};
  Layer(int Z, double density, double thickness) { qel_test_fill_layer(layer, {Z}, {1.0}, density, thickness); }
  ~Layer() {
    g_free(layer.Z);
    g_free(layer.weight);
  }
  qel_layer *get() { return &layer; }
};

// A working rhodium tube by default, from which each test changes only what it studies. The window
// and filter are borrowed, so their layers must outlive the call to make().
struct Tube {
  int anode = 45;
  double voltage = 40.0, current = 1.0, angle_electron = 60.0, angle_xray = 30.0, delta = 0.5, solid_angle = 1e-3;
  int transmission = 0;
  double anode_thickness = 1e-4;  // cm, used by transmission tubes
  qel_layer *window = nullptr, *filter = nullptr;

  Excitation make() const {
    // The anode layer lives only during this call. Its density is 10.0 whatever the element, so
    // make() suits comparisons between tubes, not absolute values for a real anode.
    Layer a(anode, 10.0, anode_thickness);
    qel_excitation *e = nullptr;
    // ASSERT_EQ cannot be used in a function that returns a value. After a failure the result may
    // therefore be null, and callers that depend on it must check.
    EXPECT_EQ(qel_tube_ebel(a.get(), window, filter, voltage, current, angle_electron, angle_xray, delta,
                            solid_angle, transmission, &e),
              1);
    return Excitation(e);
  }
};

double total(const qel_energy_continuous &p) { return p.horizontal_intensity + p.vertical_intensity; }
double total(const qel_energy_discrete &l) { return l.horizontal_intensity + l.vertical_intensity; }

// The library's energies of every line of element Z with a positive rate,
// by the shell its vacancy lies in (line numbers 1..113).
std::set<double> library_line_energies(int Z, double below_edge_voltage) {
  // A set merges lines of equal energy, so it can be compared directly with the set of energies
  // found in a result.
  std::set<double> energies;
  const struct {
    // Shells count from 0 for K to 3 for L3. The library wants line numbers as negatives, hence
    // the minus signs in the calls below.
    int first, last, shell;
  } ranges[] = {{1, 29, 0}, {30, 58, 1}, {59, 85, 2}, {86, 113, 3}};
  for (const auto &r : ranges) {
    // The comparison is strict: a shell whose edge equals the voltage cannot be ionised and adds
    // no lines.
    if (!(pht::EdgeEnergy(Z, r.shell) < below_edge_voltage)) continue;
    for (int line = r.first; line <= r.last; line++)
      if (pht::RadRate(Z, -line) > 0.0 && pht::LineEnergy(Z, -line) > 1.0) energies.insert(pht::LineEnergy(Z, -line));
  }
  return energies;
}

TEST(EbelTube, ContinuumGridEndsOnceAtTheVoltage) {
  struct Case {
    double voltage, delta;
    // The grid starts at 1 keV. For 50.0 and 0.5 this gives 98 steps and 99 points. For 50.2 the
    // regular points end at 50.0, and the voltage is added as number 100.
    int points;
  } cases[] = {
      {50.0, 0.5, 99}, {50.2, 0.5, 100},
      // Steps for which the voltage over the step is no whole number but
      // the grid above 1 keV ends on the voltage.
      {10.0, 0.3, 31}, {22.0, 0.7, 31}, {21.0, 2.0, 11},
  };
  for (const Case &c : cases) {
    // Both tube kinds must produce the same grid, so each case runs once for each.
    for (int transmission : {0, 1}) {
      Tube tube;
      tube.voltage = c.voltage;
      tube.delta = c.delta;
      tube.transmission = transmission;
      Excitation e = tube.make();
      ASSERT_TRUE(e);
      ASSERT_EQ(e->n_continuous, c.points) << c.voltage << " " << c.delta;
      EXPECT_DOUBLE_EQ(e->continuous[0].energy, 1.0);
      // The comparison is exact, since the last point must be the voltage itself and not a sum of
      // steps that lands close to it.
      EXPECT_EQ(e->continuous[c.points - 1].energy, c.voltage);
      EXPECT_EQ(total(e->continuous[c.points - 1]), 0.0);
      // The intensity is 0 at the last point only, so the grid must not carry a second point at
      // the voltage.
      EXPECT_GT(total(e->continuous[c.points - 2]), 0.0);
      for (int k = 1; k < c.points; k++) {
        const double step = e->continuous[k].energy - e->continuous[k - 1].energy;
        // Rounding could leave a regular point a hair below the voltage, followed by the voltage
        // itself. The lower bound catches such a near duplicate.
        EXPECT_GT(step, 1e-6) << k;
        EXPECT_LE(step, c.delta + 1e-9) << k;
        // Only the last step may be shorter, such as 0.2 from 50.0 to 50.2.
        if (k < c.points - 1) EXPECT_NEAR(step, c.delta, 1e-9) << k;
      }
      // What the input's own check says of the result.
      QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.87, 0.1}});
      // The input's own excitation is freed before its pointer is overwritten. release() then
      // hands the new one to the input, which frees it, and e is null from here on.
      qel_free_excitation(input->excitation);
      input->excitation = e.release();
      // The check returns one bit for each section, and the mask keeps faults in other sections
      // from deciding this test.
      EXPECT_EQ(qel_validate_input(input.get()) & QEL_SECTION_EXCITATION, 0) << c.voltage << " " << c.delta;
    }
  }
}

TEST(EbelTube, ContinuumFallsToZeroAtTheVoltage) {
  Tube tube;
  // A fine step puts about 100 points between 30 and 40 keV, enough to follow the fall closely.
  tube.delta = 0.1;
  Excitation e = tube.make();
  const int n = e->n_continuous;
  for (int k = 0; k < n; k++) {
    EXPECT_TRUE(std::isfinite(total(e->continuous[k]))) << k;
    EXPECT_GE(total(e->continuous[k]), 0.0) << k;
  }
  // Above the anode's absorption edges the continuum falls steadily
  // towards the voltage.
  const int from = static_cast<int>((30.0 - 1.0) / 0.1);
  for (int k = from + 1; k < n; k++) EXPECT_LT(total(e->continuous[k]), total(e->continuous[k - 1])) << k;
  // The last point is zero by construction, so the one before it shows that the curve really
  // approaches zero.
  EXPECT_LT(total(e->continuous[n - 2]), 0.05 * total(e->continuous[from]));
}

TEST(EbelTube, LinesAreTheAnodesBelowTheVoltage) {
  struct Case {
    int anode;
    double voltage;
    bool k_lines, l_lines;
  } cases[] = {
      {45, 40.0, true, true},     // rhodium: K edge 23.2 keV
      {74, 50.0, false, true},    // tungsten: K edge 69.5 keV, L lines only
      {74, 100.0, true, true},
      {74, 9.0, false, false},    // below tungsten's L3 edge (10.2 keV): no lines
  };
  for (const Case &c : cases) {
    Tube tube;
    tube.anode = c.anode;
    tube.voltage = c.voltage;
    Excitation e = tube.make();
    // The expected set is built from the library alone, so a line that is missing and a line too
    // many both fail the comparison.
    const std::set<double> expected = library_line_energies(c.anode, c.voltage);
    std::set<double> found;
    // K lines are told from L lines by energy: those of K lie above the L1 edge, and L lines
    // cannot.
    bool k_found = false, l_found = false;
    for (int i = 0; i < e->n_discrete; i++) {
      const qel_energy_discrete &line = e->discrete[i];
      found.insert(line.energy);
      EXPECT_LT(line.energy, c.voltage);
      EXPECT_GT(total(line), 0.0);
      EXPECT_TRUE(std::isfinite(total(line)));
      EXPECT_EQ(line.distribution_type, QEL_DISCRETE_MONOCHROMATIC);
      EXPECT_EQ(line.horizontal_intensity, line.vertical_intensity);
      (line.energy > pht::EdgeEnergy(c.anode, 1) ? k_found : l_found) = true;
    }
    // Exact comparison of doubles works because both sides take their energies unchanged from the
    // same library.
    EXPECT_EQ(found, expected) << c.anode << " at " << c.voltage;
    EXPECT_EQ(k_found, c.k_lines) << c.anode << " at " << c.voltage;
    EXPECT_EQ(l_found, c.l_lines) << c.anode << " at " << c.voltage;
    if (!c.k_lines && !c.l_lines) {
      EXPECT_EQ(e->n_discrete, 0);
      // Without lines the list must be null, not an allocated array of length 0.
      EXPECT_EQ(e->discrete, nullptr);
    }
  }
  // The strongest K line of rhodium is K-L3, the strongest L line L3-M5.
  Tube rhodium;
  Excitation e = rhodium.make();
  const double l1_edge = pht::EdgeEnergy(45, 1);
  // The value -1 means that nothing has been found yet. The assertions after the loop stop the
  // test before it could be used as an index.
  int strongest_k = -1, strongest_l = -1;
  for (int i = 0; i < e->n_discrete; i++) {
    // The reference picks which of the two maxima this line competes for, so one loop finds both.
    int &strongest = e->discrete[i].energy > l1_edge ? strongest_k : strongest_l;
    if (strongest < 0 || total(e->discrete[i]) > total(e->discrete[strongest])) strongest = i;
  }
  ASSERT_GE(strongest_k, 0);
  ASSERT_GE(strongest_l, 0);
  EXPECT_DOUBLE_EQ(e->discrete[strongest_k].energy, pht::LineEnergy(45, -3));
  EXPECT_DOUBLE_EQ(e->discrete[strongest_l].energy, pht::LineEnergy(45, -90));
}

TEST(EbelTube, EdgeAtTheVoltageGivesNoLinesOfThatShell) {
  for (int transmission : {0, 1}) {
    Tube tube;
    tube.anode = 29;
    // The voltage is exactly copper's K edge, so their ratio is 1 and its logarithm 0. A term that
    // divides by it would give infinity or NaN, which the finiteness checks would reveal.
    tube.voltage = pht::EdgeEnergy(29, 0);
    tube.transmission = transmission;
    Excitation e = tube.make();
    // The L lines stay, every K line is left out.
    EXPECT_GT(e->n_discrete, 0);
    for (int i = 0; i < e->n_discrete; i++) {
      // K lines lie above the L1 edge, so this bound proves that none was kept.
      EXPECT_LT(e->discrete[i].energy, pht::EdgeEnergy(29, 1));
      EXPECT_TRUE(std::isfinite(total(e->discrete[i])));
    }
    for (int k = 0; k < e->n_continuous; k++) EXPECT_TRUE(std::isfinite(total(e->continuous[k])));
  }
}

TEST(EbelTube, IntensitiesScaleWithCurrentAndSolidAngle) {
  Tube base;
  Excitation reference = base.make();
  // The copy keeps all other settings, so the intensities can differ only by 2.5 * 3 = 7.5.
  Tube scaled = base;
  scaled.current = 2.5;
  scaled.solid_angle = 3e-3;
  Excitation e = scaled.make();
  // Equal counts must hold before points are compared by index. Neither current nor solid angle
  // may change the grid or the choice of lines.
  ASSERT_EQ(e->n_discrete, reference->n_discrete);
  ASSERT_EQ(e->n_continuous, reference->n_continuous);
  for (int i = 0; i < e->n_discrete; i++)
    EXPECT_NEAR(total(e->discrete[i]), 7.5 * total(reference->discrete[i]), 1e-12 * total(e->discrete[i]));
  for (int k = 0; k < e->n_continuous; k++)
    EXPECT_NEAR(total(e->continuous[k]), 7.5 * total(reference->continuous[k]), 1e-12 * total(e->continuous[k]));
}

// A beryllium window weighs the continuum at the interval midpoints, a
// filter at the grid energies; lines at their energies.
TEST(EbelTube, WindowAndFilterAttenuate) {
  // These layers are declared before the tubes that borrow them and stay alive through the whole
  // test.
  Layer beryllium(4, 1.848, 0.0125), aluminium(13, 2.699, 0.005);
  Tube bare;
  Excitation reference = bare.make();
  // One absorber is fitted at a time, so its effect is measured against the bare tube alone.
  for (bool is_window : {true, false}) {
    Tube tube;
    // These numbers repeat those of the two layers above. Change them together, or the expected
    // transmission no longer fits.
    const double density = is_window ? 1.848 : 2.699, thickness = is_window ? 0.0125 : 0.005;
    const int Z = is_window ? 4 : 13;
    (is_window ? tube.window : tube.filter) = is_window ? beryllium.get() : aluminium.get();
    Excitation e = tube.make();
    const auto transmission = [&](double energy) {
      // The cross section is per mass, so density times thickness turns it into the exponent of
      // the absorption law.
      return std::exp(-pht::CS_Total_Kissel(Z, energy) * density * thickness);
    };
    for (int i = 0; i < e->n_discrete; i++)
      EXPECT_NEAR(total(e->discrete[i]), total(reference->discrete[i]) * transmission(e->discrete[i].energy),
                  1e-10 * total(reference->discrete[i]));
    // The last point is left out because it is 0 with and without an absorber.
    for (int k = 0; k < e->n_continuous - 1; k++) {
      // The step is 0.5, so the midpoint lies 0.25 above the grid energy: the window's factor for
      // the point at 10.0 is taken at 10.25.
      const double energy = e->continuous[k].energy + (is_window ? 0.25 : 0.0);
      EXPECT_NEAR(total(e->continuous[k]), total(reference->continuous[k]) * transmission(energy),
                  1e-10 * total(reference->continuous[k]))
          << (is_window ? "window " : "filter ") << k;
    }
  }
}

TEST(EbelTube, ThickTransmissionAnodeLetsLittleThrough) {
  Tube thin;
  thin.transmission = 1;
  thin.anode_thickness = 2e-4;
  // The copy differs only in thickness, 0.05 against 2e-4 cm, a factor of 250.
  Tube thick = thin;
  thick.anode_thickness = 0.05;
  Excitation a = thin.make(), b = thick.make();
  // Absorption may weaken a line to almost nothing but does not remove it from the list.
  ASSERT_EQ(a->n_discrete, b->n_discrete);
  double thin_sum = 0.0, thick_sum = 0.0;
  // One count serves both results, because voltage and step fix the grid and the two tubes share
  // them.
  for (int k = 0; k < a->n_continuous; k++) {
    EXPECT_GE(total(b->continuous[k]), 0.0);
    thin_sum += total(a->continuous[k]);
    thick_sum += total(b->continuous[k]);
  }
  EXPECT_GT(thin_sum, 0.0);
  EXPECT_LT(thick_sum, 1e-3 * thin_sum);
}

TEST(EbelTube, PreconditionsAreRefused) {
  Layer rhodium(45, 12.4, 1e-4);
  // The voltage must exceed the grid's start at 1 keV, so 1.0 itself is refused. NaN fails every
  // ordered comparison and would slip past a plain test for voltage <= 1. With a step of 0 or
  // less, the grid would never reach the voltage.
  struct Case {
    qel_layer *anode;
    double voltage, delta;
    const char *message;
  } cases[] = {
      {rhodium.get(), 1.0, 0.5, "voltage"},
      {rhodium.get(), 0.5, 0.5, "voltage"},
      {rhodium.get(), std::numeric_limits<double>::quiet_NaN(), 0.5, "voltage"},
      {rhodium.get(), 40.0, 0.0, "interval"},
      {rhodium.get(), 40.0, -0.5, "interval"},
      {nullptr, 40.0, 0.5, "anode"},
  };
  for (const Case &c : cases) {
    // This address is only a marker and is never read through. It shows that a refusal does not
    // write the output at all, not even a null.
    qel_excitation *untouched = reinterpret_cast<qel_excitation *>(0x1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qel_tube_ebel(c.anode, nullptr, nullptr, c.voltage, 1.0, 60.0, 30.0, c.delta, 1e-3, 0, &untouched), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(untouched, reinterpret_cast<qel_excitation *>(0x1));
  }
}

TEST(EbelTube, LineFactorsAndYields) {
  // From 80 on the correction is 1. Below that, a quadratic applies: for 50, 1.8905 - 0.4814 -
  // 0.60325 = 0.80585.
  const std::pair<int, double> corrections[] = {
      {80, 1.0}, {92, 1.0}, {50, 0.03781 * 50 - 0.4814 - 0.0002413 * 2500}, {74, 0.03781 * 74 - 0.4814 - 0.0002413 * 74 * 74}};
  for (auto [Z, expected] : corrections) {
    // fcorr takes its argument by address, so it is given a local int.
    int z = Z;
    EXPECT_DOUBLE_EQ(qelvox_ebel::fcorr(&z), expected) << Z;
  }
  // The table holds single-precision values widened to double. 0.0459f and 0.0459 differ as
  // doubles, so an exact match needs the float literals. Element Z sits at index Z - 1.
  const std::pair<int, float> fixed[] = {{11, 0.000217f}, {20, 0.00221f}, {26, 0.00614f}, {29, 0.00939f},
                                         {42, 0.0363f},   {45, 0.0459f},  {47, 0.0534f},  {74, 0.269f},
                                         {79, 0.331f},    {100, 0.595f}};
  for (auto [Z, value] : fixed) EXPECT_EQ(qelvox_ebel::omegal[Z - 1], static_cast<double>(value)) << Z;
  for (int Z = 1; Z <= 10; Z++) EXPECT_EQ(qelvox_ebel::omegal[Z - 1], 0.0);
  // Rows between the fixed ones: the library's L3 yield to three digits.
  for (int Z : {30, 50, 60, 82, 92}) {
    const double library = pht::FluorYield(Z, 3);
    // Rounding to three significant digits moves a value by at most 0.5 percent, hence the
    // relative bound of 0.005.
    EXPECT_NEAR(qelvox_ebel::omegal[Z - 1], library, 0.005 * library) << Z;
  }
}

}  // namespace

namespace {

// The same model as PyMca computes it (fixtures/make_ebel_reference.py):
// the continuum absolutely, the K lines relative to the strongest one (the
// two differ in the constant of the K lines).
TEST(EbelTube, AgreesWithPyMca) {
  std::ifstream in(std::string(QEL_TEST_SOURCE_DIR) + "/engine/source/fixtures/ebel_reference.txt");
  ASSERT_TRUE(in.good());
  // This holds the result of the latest tube record, which the continuum and kline records after
  // it are checked against. A tube record must therefore come first.
  Excitation e;
  std::string kind;
  int tubes = 0, checked_lines = 0, checked_points = 0;
  double strongest_k = 0.0;
  // Reading stops at the first failed extraction, whether at the end of the file or at a broken
  // record.
  while (in >> kind) {
    if (kind == "tube") {
      Tube tube;
      double density = 0.0;
      in >> tube.anode >> density >> tube.anode_thickness >> tube.voltage >> tube.angle_electron >>
          tube.angle_xray >> tube.transmission;
      // The fine step makes the reference energies fall on grid points. The solid angle of 1
      // leaves the continuum unscaled for the absolute comparison.
      tube.delta = 0.01;
      tube.solid_angle = 1.0;
      // make() is bypassed because it fixes the density at 10.0, while the reference depends on
      // the density in the record.
      Layer anode(tube.anode, density, tube.anode_thickness);
      qel_excitation *made = nullptr;
      ASSERT_EQ(qel_tube_ebel(anode.get(), nullptr, nullptr, tube.voltage, 1.0, tube.angle_electron,
                              tube.angle_xray, tube.delta, 1.0, tube.transmission, &made),
                1);
      // reset frees the previous tube's result before the new one takes its place.
      e.reset(made);
      // The maximum belongs to one tube only. Kept from a stronger earlier tube, it would make all
      // later ratios too small.
      strongest_k = 0.0;
      for (int i = 0; i < e->n_discrete; i++)
        if (e->discrete[i].energy > pht::EdgeEnergy(tube.anode, 1)) strongest_k = std::max(strongest_k, total(e->discrete[i]));
      tubes++;
    } else if (kind == "continuum") {
      double energy = 0.0, expected = 0.0;
      in >> energy >> expected;
      // Rounding to the nearest index is needed, as (10.5 - 1.0) / 0.01 may come out just under
      // 950 and truncation would give 949.
      const int k = static_cast<int>(std::lround((energy - 1.0) / 0.01));
      // The point's energy is confirmed first, since a wrong index would compare intensities at
      // different energies.
      ASSERT_NEAR(e->continuous[k].energy, energy, 1e-9);
      EXPECT_NEAR(total(e->continuous[k]), expected, 0.03 * expected) << "tube " << tubes << " at " << energy;
      checked_points++;
    } else if (kind == "kline") {
      double energy = 0.0, relative = 0.0;
      in >> energy >> relative;
      // Lines of one energy count as one.
      double sum = 0.0;
      // A match is accepted within 1e-4 keV, which bridges small differences between the energies
      // in the reference and those of the library.
      for (int i = 0; i < e->n_discrete; i++)
        if (std::fabs(e->discrete[i].energy - energy) <= 1e-4) sum += total(e->discrete[i]);
      // A reference line with no counterpart is skipped and not counted, so the minimum at the end
      // keeps the test from passing on skipped lines alone.
      if (sum == 0.0) continue;
      EXPECT_NEAR(sum / strongest_k, relative, 0.01 * relative) << "tube " << tubes << " at " << energy;
      checked_lines++;
    }
  }
  // These counts ensure that an empty or shortened reference file fails instead of passing without
  // a comparison.
  EXPECT_EQ(tubes, 4);
  EXPECT_GE(checked_points, 20);
  EXPECT_GE(checked_lines, 8);
}

}  // namespace
