// The spectra of the X-ray sources window, headless: radionuclide and tube
// lines against the atomic-data library's own Python bindings
// (make_source_fixtures.py), the efficiency-file rules, the plot values
// and the sorted, merged excitation that the history stores.
#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/change_effects.h"
#include "model/source_spectra.h"
#include "qel_aux.h"
#include "qel_data_structs.h"
#include "qel_pht.h"
#include "qel_xml.h"

using namespace qelvox_gui;

namespace {

// Lets the tests hold spectra in a unique_ptr, so a fatal assertion that returns early still
// releases them.
struct ExcitationDeleter {
  void operator()(qel_excitation *e) const {
    if (e != nullptr) qel_free_excitation(e);
  }
};
using ExcitationPtr = std::unique_ptr<qel_excitation, ExcitationDeleter>;

struct Row {
  double energy, value;
};
struct Fixture {
  std::map<int, std::vector<Row>> nuclides;  // by index, 100 mCi
  std::map<int, std::vector<Row>> anodes;    // by Z, 40 kV: energy, Be mass attenuation
};

// The static local reads the file on first use and shares the result with later tests. A file that
// cannot be opened leaves both maps empty, which the count of ten in the radionuclide test
// reports.
const Fixture &fixture() {
  static const Fixture loaded = [] {
    Fixture f;
    std::ifstream in(QEL_SOURCE_FIXTURE);
    std::string kind;
    // Each block is a header of kind, key, one extra word and a row count, followed by that many
    // energy and value pairs. The extra word is read just to step past it.
    while (in >> kind) {
      int key = 0, n = 0;
      std::string extra;
      in >> key >> extra >> n;
      // Any kind other than "nuclide" is filed under the anodes.
      std::vector<Row> &rows = kind == "nuclide" ? f.nuclides[key] : f.anodes[key];
      for (int i = 0; i < n; i++) {
        Row r{};
        in >> r.energy >> r.value;
        rows.push_back(r);
      }
    }
    return f;
  }();
  return loaded;
}

// Requires each energy to exceed its predecessor by more than 1e-9, which checks ascending order
// and merging together. Lists with no entry or one entry pass.
void expect_sorted_and_unique(const qel_excitation &e) {
  for (int i = 1; i < e.n_discrete; i++) EXPECT_GT(e.discrete[i].energy - e.discrete[i - 1].energy, 1e-9) << i;
  for (int i = 1; i < e.n_continuous; i++)
    EXPECT_GT(e.continuous[i].energy - e.continuous[i - 1].energy, 1e-9) << i;
}

// The directory is created once per run, and reusing a name overwrites the earlier content. The
// temporary ofstream closes at the end of its statement, so the data is on disk before the path is
// returned.
std::string scratch_file(const std::string &name, const std::string &content) {
  static const std::string dir = [] {
    gchar *d = g_dir_make_tmp("qelvox-sources-XXXXXX", nullptr);
    std::string s = d;
    g_free(d);
    return s;
  }();
  const std::string path = dir + "/" + name;
  std::ofstream(path) << content;
  return path;
}

// Selects beryllium (4) as window and aluminium (13) as filter material but assigns no density or
// thickness. Tests that want a layer set both themselves.
TubeSettings tube_at_40kv(int anode_Z) {
  TubeSettings s{};
  s.voltage_kv = 40;
  s.current_ma = 1;
  s.alpha_deg = 60;
  s.beta_deg = 60;
  s.interval_kev = 0.1;
  s.solid_angle_sr = 1e-3;
  s.anode_Z = anode_Z;
  s.window_Z = 4;
  s.filter_Z = 13;
  return s;
}

}  // namespace

TEST(SourceSpectra, EachRadionuclideGivesTheLibrarysLinesMergedAndExported) {
  // Just the count is needed here, but the list owns its strings, so each name is released before
  // the array that holds them.
  int n = 0;
  char **names = pht::GetRadioNuclideDataList(&n);
  for (int i = 0; i < n; i++) pht::phtFree(names[i]);
  pht::phtFree(names);
  ASSERT_EQ(n, 10);
  ASSERT_EQ(fixture().nuclides.size(), 10u);
  for (const auto &[index, expected] : fixture().nuclides) {
    SCOPED_TRACE("radionuclide " + std::to_string(index));
    // The fixture was made for 100 mCi, and unit 0 is the millicurie, so the activity passed is
    // 100 * 3.7e7 = 3.7e9 Bq.
    ExcitationPtr spectrum(nuclide_spectrum(index, 100 * becquerel_per_unit(0)));
    ASSERT_TRUE(spectrum);
    EXPECT_EQ(spectrum->n_continuous, 0);
    ASSERT_EQ(spectrum->n_discrete, static_cast<int>(expected.size()));
    expect_sorted_and_unique(*spectrum);
    for (int i = 0; i < spectrum->n_discrete; i++) {
      const qel_energy_discrete &line = spectrum->discrete[i];
      EXPECT_NEAR(line.energy, expected[i].energy, 1e-9 * expected[i].energy);
      // The fixture stores the total intensity, while a spectrum splits it into two equal
      // polarisation components; hence the sum here and the equality check after it.
      EXPECT_NEAR(line.horizontal_intensity + line.vertical_intensity, expected[i].value, 1e-9 * expected[i].value);
      EXPECT_DOUBLE_EQ(line.horizontal_intensity, line.vertical_intensity);
      EXPECT_EQ(line.distribution_type, QEL_DISCRETE_MONOCHROMATIC);
      EXPECT_EQ(line.sigma_x + line.sigma_xp + line.sigma_y + line.sigma_yp + line.scale_parameter, 0.0);
    }
    // The text export holds the same pairs, in the "%g" precision.
    const std::string path = scratch_file("nuclide.txt", "");
    // The scratch file was created empty merely to obtain a path; the export fills it.
    ASSERT_TRUE(write_spectrum_text(path, *spectrum));
    std::ifstream in(path);
    std::string row;
    std::size_t k = 0;
    while (std::getline(in, row)) {
      // Stops before expected[k] could be read out of range if the export has too many rows. The
      // count after the loop catches too few.
      ASSERT_LT(k, expected.size());
      EXPECT_NE(row.find("     "), std::string::npos) << row;
      std::istringstream fields(row);
      double e = 0, v = 0;
      fields >> e >> v;
      // Six significant digits round by at most 5e-6 of the value, so a relative tolerance of 1e-5
      // leaves room for the text form.
      EXPECT_NEAR(e, expected[k].energy, 1e-5 * expected[k].energy);
      EXPECT_NEAR(v, expected[k].value, 1e-5 * expected[k].value);
      k++;
    }
    EXPECT_EQ(k, expected.size());
  }
}

TEST(SourceSpectra, ActivityUnitsInBecquerel) {
  // Units 0 to 3 are valid; the codes just outside that range, 4 and -1, must give 0 rather than
  // some other factor.
  const std::pair<int, double> units[] = {{0, 3.7e7}, {1, 3.7e10}, {2, 1e9}, {3, 1.0}, {4, 0.0}, {-1, 0.0}};
  for (const auto &[unit, bq] : units) EXPECT_EQ(becquerel_per_unit(unit), bq) << unit;
  // The unit scales every line alike.
  ExcitationPtr in_mci(nuclide_spectrum(8, 2 * becquerel_per_unit(0)));
  // The same number 2 in units 0 and 3 means 7.4e7 Bq and 2 Bq, so each line ratio must be 3.7e7.
  ExcitationPtr in_bq(nuclide_spectrum(8, 2 * becquerel_per_unit(3)));
  ASSERT_EQ(in_mci->n_discrete, in_bq->n_discrete);
  for (int i = 0; i < in_mci->n_discrete; i++)
    EXPECT_NEAR(in_mci->discrete[i].horizontal_intensity / in_bq->discrete[i].horizontal_intensity, 3.7e7, 1e-3);
  // Ten radionuclides have indices 0 to 9, so 10 is the first invalid index and gives a null
  // pointer.
  EXPECT_EQ(nuclide_spectrum(10, 1.0), nullptr);
}

TEST(SourceSpectra, TubeLinesWindowFilterCurrentAndSolidAngle) {
  for (const auto &[Z, expected] : fixture().anodes) {
    SCOPED_TRACE("anode Z " + std::to_string(Z));
    TubeSettings bare = tube_at_40kv(Z);
    // A null efficiency pointer means no weighting. This spectrum, without layers, is the
    // reference for the comparisons below.
    ExcitationPtr open(tube_spectrum(bare, nullptr));
    ASSERT_TRUE(open);
    expect_sorted_and_unique(*open);
    ASSERT_EQ(open->n_discrete, static_cast<int>(expected.size()));
    for (int i = 0; i < open->n_discrete; i++) EXPECT_NEAR(open->discrete[i].energy, expected[i].energy, 1e-9);
    ASSERT_GT(open->n_continuous, 2);
    // The continuum starts at 1 keV and ends at the tube voltage, 40 kV giving 40 keV.
    EXPECT_NEAR(open->continuous[0].energy, 1.0, 1e-9);
    EXPECT_NEAR(open->continuous[open->n_continuous - 1].energy, 40.0, 1e-9);

    TubeSettings windowed = bare;
    windowed.window_rho = 1.848;
    windowed.window_thickness_cm = 0.0125;
    ExcitationPtr be(tube_spectrum(windowed, nullptr));
    ASSERT_EQ(be->n_discrete, open->n_discrete);
    for (int i = 0; i < be->n_discrete; i++) {
      // exp(-mu rho d) of 0.0125 cm beryllium at 1.848 g/cm3, mu within
      // the 3 % that two cross-section data sets differ by.
      const double ratio = be->discrete[i].horizontal_intensity / open->discrete[i].horizontal_intensity;
      // Solves ratio = exp(-mu * rho * d) for mu. Here rho * d is 0.0231 g/cm2, so a mu of 1 cm2/g
      // would give a ratio of about 0.977.
      const double mu = -std::log(ratio) / (1.848 * 0.0125);
      EXPECT_NEAR(mu, expected[i].value, 0.03 * expected[i].value) << be->discrete[i].energy;
    }

    // A window or filter of thickness or density 0 is no layer at all.
    for (auto zero : {&TubeSettings::window_thickness_cm, &TubeSettings::window_rho,
                      &TubeSettings::filter_thickness_cm, &TubeSettings::filter_rho}) {
      // Starts with both layers complete, then clears one field through the member pointer. The
      // result must match a tube that was given just the other layer.
      TubeSettings s = bare;
      s.window_rho = 1.848;
      s.window_thickness_cm = 0.0125;
      s.filter_rho = 2.7;
      s.filter_thickness_cm = 0.01;
      s.*zero = 0.0;
      // Clearing either the density or the thickness of the window removes the window, so the
      // reference then keeps the filter alone; otherwise it keeps the window alone.
      const bool window_gone = zero == &TubeSettings::window_thickness_cm || zero == &TubeSettings::window_rho;
      TubeSettings only = bare;
      if (window_gone) {
        only.filter_rho = 2.7;
        only.filter_thickness_cm = 0.01;
      } else {
        only.window_rho = 1.848;
        only.window_thickness_cm = 0.0125;
      }
      ExcitationPtr a(tube_spectrum(s, nullptr)), b(tube_spectrum(only, nullptr));
      ASSERT_EQ(a->n_discrete, b->n_discrete);
      for (int i = 0; i < a->n_discrete; i++)
        EXPECT_DOUBLE_EQ(a->discrete[i].horizontal_intensity, b->discrete[i].horizontal_intensity);
      for (int i = 0; i < a->n_continuous; i++)
        EXPECT_DOUBLE_EQ(a->continuous[i].vertical_intensity, b->continuous[i].vertical_intensity);
    }

    // Intensities are linear in current and solid angle, so doubling one and tripling the other
    // must scale lines and continuum by 6.
    TubeSettings brighter = bare;
    brighter.current_ma *= 2;
    brighter.solid_angle_sr *= 3;
    ExcitationPtr six(tube_spectrum(brighter, nullptr));
    for (int i = 0; i < six->n_discrete; i++)
      EXPECT_NEAR(six->discrete[i].vertical_intensity, 6 * open->discrete[i].vertical_intensity,
                  1e-9 * six->discrete[i].vertical_intensity);
    // The added 1e-300 keeps the tolerance above zero where the continuum intensity itself is 0.
    for (int i = 0; i < six->n_continuous; i++)
      EXPECT_NEAR(six->continuous[i].horizontal_intensity, 6 * open->continuous[i].horizontal_intensity,
                  1e-9 * six->continuous[i].horizontal_intensity + 1e-300);
  }
}

TEST(SourceSpectra, EfficiencyFileRules) {
  // std::to_string writes six decimals, so energies such as 39.9 reach the reader as 39.900000.
  auto rows_text = [](std::vector<std::pair<double, double>> rows) {
    std::string text;
    for (auto [e, f] : rows) text += std::to_string(e) + " " + std::to_string(f) + "\n";
    return text;
  };
  // Gives n evenly spaced energies with both ends included: ramp(0, 5, 10) yields 0, 2.5, 5, 7.5
  // and 10. It divides by n - 1, so n must be at least 2.
  auto ramp = [](double first, int n, double last) {
    std::vector<std::pair<double, double>> rows;
    for (int i = 0; i < n; i++) rows.push_back({first + (last - first) * i / (n - 1), 0.5});
    return rows;
  };
  struct Case {
    const char *what;
    std::string content;
    EfficiencyRead expected;
  };
  // The cases are read for a 40 kV tube. The first energy may be at most 1 keV, energies must not
  // repeat, and at least ten rows must reach the voltage. Blank lines are skipped and not counted:
  // the last case has 5 + 5 rows and passes, while nine rows fail.
  const Case cases[] = {
      {"first energy 1 keV", rows_text(ramp(1.0, 10, 40.0)), EfficiencyRead::ok},
      {"first energy 1.01 keV", rows_text(ramp(1.01, 10, 40.0)), EfficiencyRead::malformed},
      {"0.5 then 0.5", "0.5 0.5\n" + rows_text(ramp(0.5, 10, 40.0)), EfficiencyRead::malformed},
      {"9 rows", rows_text(ramp(0.0, 9, 40.0)), EfficiencyRead::malformed},
      {"ending 0.1 keV below", rows_text(ramp(0.0, 10, 39.9)), EfficiencyRead::malformed},
      {"two words", "0 0.5\nenergy efficiency\n" + rows_text(ramp(1.0, 10, 40.0)), EfficiencyRead::malformed},
      {"efficiency above 1", "0 1.5\n" + rows_text(ramp(1.0, 10, 40.0)), EfficiencyRead::malformed},
      {"blank lines", "\n  \n" + rows_text(ramp(0.0, 5, 10.0)) + "\n\t\n" + rows_text(ramp(11.0, 5, 40.0)) + "\n",
       EfficiencyRead::ok},
  };
  // Receives the reader's messages; a tmpfile is removed when it is closed.
  std::FILE *log = std::tmpfile();
  for (const Case &c : cases) {
    std::vector<EfficiencyRow> rows;
    EXPECT_EQ(read_efficiency_file(scratch_file("eff.txt", c.content), 40.0, rows, log), c.expected) << c.what;
  }
  std::vector<EfficiencyRow> rows;
  // The same rows that were malformed at 40 kV are accepted at 39.9, so the end of the table is
  // judged against the voltage passed in, not a fixed limit.
  EXPECT_EQ(read_efficiency_file(scratch_file("eff.txt", rows_text(ramp(0.0, 10, 39.9))), 39.9, rows, log),
            EfficiencyRead::ok);
  EXPECT_EQ(rows.size(), 10u);
  // A missing file must be distinguishable from one with bad content.
  EXPECT_EQ(read_efficiency_file("/nonexistent/qelvox/eff.txt", 40.0, rows, log), EfficiencyRead::cannot_open);
  std::fclose(log);
}

TEST(SourceSpectra, EfficiencyWeightsByTheSplineHeldWithinZeroAndOne) {
  const TubeSettings s = tube_at_40kv(47);
  ExcitationPtr plain(tube_spectrum(s, nullptr));
  // A constant curve is its own spline: every entry halves.
  std::vector<EfficiencyRow> half;
  // Eleven points at 0, 4, ... 40 keV cover the whole range of the tube spectrum.
  for (int i = 0; i <= 10; i++) half.push_back({4.0 * i, 0.5});
  ExcitationPtr halved(tube_spectrum(s, &half));
  for (int i = 0; i < plain->n_discrete; i++)
    EXPECT_NEAR(halved->discrete[i].horizontal_intensity, 0.5 * plain->discrete[i].horizontal_intensity,
                1e-12 * plain->discrete[i].horizontal_intensity);
  // A step from 0 to 1 makes the spline swing below 0 and above 1 next to
  // the step; the applied efficiency stays a transmission.
  std::vector<EfficiencyRow> step;
  // The curve is 0 up to 16 keV and 1 from 20 keV on, so the jump lies between two neighbouring
  // points.
  for (int i = 0; i <= 10; i++) step.push_back({4.0 * i, i < 5 ? 0.0 : 1.0});
  ExcitationPtr stepped(tube_spectrum(s, &step));
  ASSERT_EQ(stepped->n_continuous, plain->n_continuous);
  bool saw_zero = false, saw_one = false;
  for (int i = 0; i < plain->n_continuous; i++) {
    // Skips entries that cannot serve as a divisor; written as a negation, the test would skip NaN
    // as well.
    if (!(plain->continuous[i].horizontal_intensity > 0.0)) continue;
    const double f = stepped->continuous[i].horizontal_intensity / plain->continuous[i].horizontal_intensity;
    EXPECT_GE(f, 0.0) << plain->continuous[i].energy;
    EXPECT_LE(f, 1.0 + 1e-12) << plain->continuous[i].energy;
    // The flags make sure both limits are really reached; without them, a curve that stayed
    // strictly between 0 and 1 would also pass. Zero is compared exactly, because a product with 0
    // is exact, while 1 allows for rounding in the division.
    saw_zero = saw_zero || f == 0.0;
    saw_one = saw_one || std::fabs(f - 1.0) < 1e-12;
  }
  EXPECT_TRUE(saw_zero);
  EXPECT_TRUE(saw_one);
  for (int i = 0; i < stepped->n_discrete; i++) EXPECT_GE(stepped->discrete[i].horizontal_intensity, 0.0);
}

TEST(SourceSpectra, SortAndMergeInTheGeneratorsAndTheThreePushes) {
  // The vertical part is twice the horizontal one, so a merge that mixed up the two components or
  // summed just one would show.
  auto line = [](double e, double h) {
    qel_energy_discrete l{};
    l.energy = e;
    l.horizontal_intensity = h;
    l.vertical_intensity = 2 * h;
    return l;
  };
  auto point = [](double e, double h) {
    qel_energy_continuous p{};
    p.energy = e;
    p.horizontal_intensity = h;
    p.vertical_intensity = h;
    return p;
  };
  // The lines at 20 and 20 + 1e-10 lie within the 1e-9 merging distance and are not adjacent in
  // the input, so sorting has to come before merging. Likewise the two points at 1 keV combine to
  // 2 + 8 = 10.
  const qel_energy_discrete lines[] = {line(20, 1), line(10, 2), line(20 + 1e-10, 4), line(5, 8)};
  const qel_energy_continuous points[] = {point(3, 1), point(1, 2), point(2, 4), point(1, 8)};
  // Returns a separate heap copy on each call, because sort_and_merge changes its argument in
  // place and the templates must stay unsorted.
  auto spectrum = [&] {
    auto *e = g_new0(qel_excitation, 1);
    e->n_discrete = 4;
    e->discrete = static_cast<qel_energy_discrete *>(g_memdup2(lines, sizeof lines));
    e->n_continuous = 4;
    e->continuous = static_cast<qel_energy_continuous *>(g_memdup2(points, sizeof points));
    return ExcitationPtr(e);
  };
  ExcitationPtr direct = spectrum();
  sort_and_merge(*direct);
  ASSERT_EQ(direct->n_discrete, 3);
  EXPECT_EQ(direct->discrete[0].energy, 5);
  EXPECT_EQ(direct->discrete[1].energy, 10);
  // Merging adds intensities: 1 + 4 = 5 horizontally and 2 + 8 = 10 vertically.
  EXPECT_EQ(direct->discrete[2].horizontal_intensity, 5);
  EXPECT_EQ(direct->discrete[2].vertical_intensity, 10);
  ASSERT_EQ(direct->n_continuous, 3);
  EXPECT_EQ(direct->continuous[0].horizontal_intensity, 10);
  EXPECT_EQ(direct->continuous[2].energy, 3);

  // Kinds 45 and 47 (replace) and 46 (add) store the same order.
  qel_input *input = qel_init_empty_input();
  ExcitationPtr replacing = spectrum();
  // The unique_ptr still owns the spectrum passed in, and the input is released on its own below,
  // so the two must not end up sharing arrays.
  apply_excitation_replace(*input, replacing.get());
  ASSERT_EQ(input->excitation->n_discrete, 3);
  ASSERT_EQ(input->excitation->n_continuous, 3);
  expect_sorted_and_unique(*input->excitation);
  EXPECT_EQ(input->excitation->discrete[2].horizontal_intensity, 5);
  qel_free_input(input);

  input = qel_init_empty_input();  // one line at 28 keV
  ExcitationPtr adding = spectrum();
  apply_excitation_add_discrete(*input, adding.get());
  // Three merged lines at 5, 10 and 20 keV join the existing one at 28. The continuum of the added
  // spectrum is left out, as the count of 0 below confirms.
  ASSERT_EQ(input->excitation->n_discrete, 4);
  expect_sorted_and_unique(*input->excitation);
  EXPECT_EQ(input->excitation->discrete[3].energy, 28);
  EXPECT_EQ(input->excitation->discrete[2].vertical_intensity, 10);
  EXPECT_EQ(input->excitation->n_continuous, 0);
  qel_free_input(input);
}

TEST(SourceSpectra, PlotValuesAndLimits) {
  qel_energy_continuous points[3] = {};
  for (int j = 0; j < 3; j++) {
    points[j].energy = 1.0 + j;
    points[j].horizontal_intensity = 10;
    points[j].vertical_intensity = 10;
  }
  qel_energy_discrete lines[3] = {};
  const double line_energies[] = {0.5, 2.0, 3.0};  // first interval, second, at the last point
  for (int i = 0; i < 3; i++) {
    lines[i].energy = line_energies[i];
    lines[i].horizontal_intensity = lines[i].vertical_intensity = 50;
  }
  // Points at the local arrays, so it must not be handed to ExcitationPtr, and later edits to the
  // arrays show through it.
  qel_excitation tube{3, lines, 3, points};
  SpectrumPlot plot = tube_plot(tube, 0.5);
  ASSERT_EQ(plot.y.size(), 3u);
  // The continuum contributes (10 + 10) * 0.5 = 10, and the line adds its full 50 + 50 = 100. A
  // line below the first point counts towards the first interval, while one at the last point has
  // no interval to fall in and is left out of y[2].
  EXPECT_EQ(plot.y[0], 10 + 100);
  EXPECT_EQ(plot.y[1], 10 + 100);
  EXPECT_EQ(plot.y[2], 10);
  EXPECT_EQ(plot.xmax, 3);
  // The upper limit leaves 20 % headroom above the highest value, and the lower limit for the
  // logarithmic axis is the smallest value, 10.
  EXPECT_DOUBLE_EQ(plot.ymax, 1.2 * 110);
  EXPECT_EQ(plot.ymin_lin, 0);
  EXPECT_EQ(plot.ymin_log10, 10);
  for (auto &p : points) p.horizontal_intensity = p.vertical_intensity = 0;
  for (auto &l : lines) l.horizontal_intensity = l.vertical_intensity = 0;
  // With all intensities at zero, the upper limit falls back to 1 and the logarithmic lower limit
  // to 1e-5 of it, so neither axis collapses and no logarithm of 0 is needed.
  plot = tube_plot(tube, 0.5);
  EXPECT_EQ(plot.ymax, 1.0);
  EXPECT_DOUBLE_EQ(plot.ymin_log10, 1e-5);

  qel_energy_discrete nuclide_lines[2] = {};
  nuclide_lines[0].energy = 10;
  nuclide_lines[0].horizontal_intensity = nuclide_lines[0].vertical_intensity = 1e-3;
  nuclide_lines[1].energy = 100;
  nuclide_lines[1].horizontal_intensity = nuclide_lines[1].vertical_intensity = 1e3;
  qel_excitation nuclide{2, nuclide_lines, 0, nullptr};
  plot = nuclide_plot(nuclide);
  ASSERT_EQ(plot.x.size(), 1000u);
  // The axis ends at 1.2 times the highest line energy, 1.2 * 100 = 120, and is divided into 1000
  // points including both ends.
  EXPECT_EQ(plot.xmax, 120);
  EXPECT_DOUBLE_EQ(plot.x[999], 120);
  // A line lands on the grid index cut to an integer: 10 keV gives 83.25 and so 83, and 100 keV
  // gives 832.5 and so 832.
  EXPECT_EQ(plot.y[static_cast<int>(10 * 999 / 120.0)], 2e-3);
  EXPECT_EQ(plot.y[static_cast<int>(100 * 999 / 120.0)], 2e3);
  EXPECT_DOUBLE_EQ(plot.ymax, 2.4e3);
  EXPECT_DOUBLE_EQ(plot.ymin_log10, 2.4e-2);  // 2e-3 raised to 1e-5 of ymax
  qel_excitation empty{0, nullptr, 0, nullptr};
  plot = nuclide_plot(empty);
  // With no lines there is no highest energy to scale from, so fixed limits apply.
  EXPECT_EQ(plot.xmax, 240);
  EXPECT_EQ(plot.ymax, 1.0);
}

TEST(SourceSpectra, FieldsSolidAngleAndUnwritableExport) {
  struct Case {
    TubeFieldTexts texts;
    const char *error;
  };
  // The unusable anode texts "x" and "" are deliberate: they must be ignored unless the tube is a
  // transmission tube. The zeros show that a filter may be absent.
  const TubeFieldTexts good{false, "x", "", "0", "0", "1.848", "0.0125", "1e-10"};
  // Changes one text through a member pointer and leaves the others as in good. With transmission
  // on, the empty anode thickness therefore stays in place.
  auto with = [&](std::string TubeFieldTexts::*field, const char *text, bool transmission = false) {
    TubeFieldTexts t = good;
    t.transmission_tube = transmission;
    t.*field = text;
    return t;
  };
  // Density is checked before thickness: "0" reports the density, while "10.5" passes and exposes
  // the empty thickness. Trailing text, as in "1cm", makes a number invalid.
  const Case cases[] = {
      {good, nullptr},
      {with(&TubeFieldTexts::anode_density, "0", true), "Invalid anode density: must be greater than zero"},
      {with(&TubeFieldTexts::anode_density, "10.5", true), "Invalid anode thickness: must be greater than zero"},
      {with(&TubeFieldTexts::filter_density, "-1"), "Invalid filter density: must be greater than or equal to zero"},
      {with(&TubeFieldTexts::filter_thickness, "1cm"),
       "Invalid filter thickness: must be greater than or equal to zero"},
      {with(&TubeFieldTexts::window_density, ""), "Invalid window density: must be greater than or equal to zero"},
      {with(&TubeFieldTexts::window_thickness, "a"),
       "Invalid window thickness: must be greater than or equal to zero"},
      {with(&TubeFieldTexts::solid_angle, "0"), "Invalid tube solid angle: must be greater than zero"},
  };
  for (const Case &c : cases) {
    const std::optional<std::string> error = tube_field_error(c.texts);
    // A null expected text means the fields must be accepted.
    if (c.error == nullptr) EXPECT_FALSE(error);
    else EXPECT_EQ(error.value_or("none"), c.error);
  }
  // A 2 by 2 opening at distance 1 is one face of a cube seen from its centre, hence a sixth of
  // the full sphere.
  EXPECT_NEAR(slit_solid_angle(2, 2, 1), 4 * M_PI / 6, 1e-12);
  // For a small, distant opening the result approaches area over distance squared: 1e-6 / 1e4 =
  // 1e-10.
  EXPECT_NEAR(slit_solid_angle(0.001, 0.001, 100), 1e-10, 1e-15);
  qel_excitation empty{0, nullptr, 0, nullptr};
  // The directory does not exist, so the file cannot be created and the export must report failure
  // even though there are no rows to write.
  EXPECT_FALSE(write_spectrum_text("/nonexistent/qelvox/spectrum.txt", empty));
}
