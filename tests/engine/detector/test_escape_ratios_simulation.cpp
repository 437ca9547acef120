// The escape ratios as the engine simulates them, against the escape
// probability integrated directly over the crystal depth from the
// atomic-data library's cross sections, and the escape peaks they make.

#include <gtest/gtest.h>

#include <gsl/gsl_sf_expint.h>
#include <libxml/xmlstring.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "detector_test_support.h"
#include "engine/detector/escape_ratios.h"
#include "qel_aux.h"
#include "qel_pht.h"
#include "support/test_database.h"

namespace {

constexpr int K_shell = 0;
constexpr int KL2 = 2, KL3 = 3;

// The default input with a crystal of one element.
QelInputPtr crystal_input(int Z, double density, double thickness) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.87, 0.1}});
  qel_layer &crystal = input->detector->crystal_layers[0];
  crystal.Z[0] = Z;
  crystal.density = density;
  crystal.thickness = thickness;
  return input;
}

// Three incident energies centred on E, the default Compton bins.
qel_escape_ratios_options settings_around(double energy, int photons) {
  qel_escape_ratios_options s = qel_get_default_escape_ratios_options();
  s.n_input_energies = 3;
  s.input_energy_min = energy - 0.1;
  s.n_photons = photons;
  return s;
}

EscapeRatiosPtr simulate(qel_input *input, const qel_escape_ratios_options &settings, qel_main_options options) {
  qel_escape_ratios *ratios = nullptr;
  char *key = reinterpret_cast<char *>(xmlCharStrdup("<simulated/>"));
  qel_escape_ratios_calculation(input, &ratios, key, const_cast<char *>(qel_test_database_path()), options, settings);
  return EscapeRatiosPtr(ratios);
}

qel_main_options threads(int n) {
  qel_main_options options = plain_options();
  options.omp_num_threads = n;
  return options;
}

// Escape of a K line of element Z, per photon that interacts, for a
// pencil beam of energy E at normal incidence on a slab of the pure
// element: the photon interacts at depth z with density mu exp(-mu z),
// ionises the K shell with the share of K photoabsorption in the total
// cross section, emits the line with yield and rate, isotropically, and
// the line leaves through the front or the back face with probability
// E2(mu_l z) / 2 + E2(mu_l (t - z)) / 2.
double direct_k_line_escape(int Z, double density, double thickness, double energy, int line) {
  const double mu = pht::CS_Total_Kissel(Z, energy) * density;
  const double mu_line = pht::CS_Total_Kissel(Z, pht::LineEnergy(Z, -line)) * density;
  const double emission = pht::CS_Photo_Partial(Z, K_shell, energy) / pht::CS_Total_Kissel(Z, energy) *
                          pht::FluorYield(Z, K_shell) * pht::RadRate(Z, -line);
  // In s = 1 - exp(-mu z), the interaction depth is uniform.
  const double s_max = -std::expm1(-mu * thickness);
  const int steps = 20000;
  double escape = 0.0;
  for (int k = 0; k < steps; ++k) {
    const double s = (k + 0.5) / steps * s_max;
    const double z = -std::log1p(-s) / mu;
    escape += 0.5 * (gsl_sf_expint_En(2, mu_line * z) + gsl_sf_expint_En(2, mu_line * (thickness - z)));
  }
  return emission * escape / steps;
}

double fluo_at(const qel_escape_ratios &r, int line, int i) {
  return r.fluo_escape_ratios[QEL_ESCAPE_RATIOS_N_LINES * static_cast<std::size_t>(i - 1) + (line - 1)];
}

TEST(EscapeRatiosSimulation, KAlphaEscapeAgreesWithDirectIntegrationOverDepth) {
  struct Case {
    const char *what;
    int Z;
    double density, thickness, energy;
  };
  const Case cases[] = {
      {"Fe K-alpha on silicon", 14, 2.33, 0.5, 6.4},
      {"thin silicon at 10 keV", 14, 2.33, 1e-4, 10.0},
      {"Mo K-alpha on germanium", 32, 5.32, 0.3, 17.5},
  };
  for (const Case &c : cases) {
    QelInputPtr input = crystal_input(c.Z, c.density, c.thickness);
    EscapeRatiosPtr r = simulate(input.get(), settings_around(c.energy, 60000), threads(4));
    ASSERT_NE(r, nullptr) << c.what;
    ASSERT_EQ(r->n_elements, 1);
    EXPECT_EQ(r->Z[0], c.Z);
    const double simulated = fluo_at(*r, KL2, 2) + fluo_at(*r, KL3, 2);
    const double expected = direct_k_line_escape(c.Z, c.density, c.thickness, c.energy, KL2) +
                            direct_k_line_escape(c.Z, c.density, c.thickness, c.energy, KL3);
    EXPECT_NEAR(simulated, expected, 0.1 * expected) << c.what;
    // An engine-made record shares its input energies between the tables.
    EXPECT_EQ(r->fluo_escape_input_energies, r->compton_escape_input_energies);
    EXPECT_NEAR(r->fluo_escape_input_energies[1], c.energy, 1e-12);
  }
}

TEST(EscapeRatiosSimulation, ComptonEscapeFollowsScatteringKinematics) {
  // A thin crystal lets nearly every scattered photon out: the escaped
  // Compton weight is then the share of Compton scattering, and its
  // energies lie between the backscatter limit and the incident energy,
  // widened only by the motion of the bound electrons.
  const double E = 60.0;
  QelInputPtr input = crystal_input(14, 2.33, 1e-3);
  EscapeRatiosPtr r = simulate(input.get(), settings_around(E, 50000), threads(4));
  ASSERT_NE(r, nullptr);
  const double backscatter = E / (1.0 + 2.0 * E / 510.9989);
  double total = 0.0, below = 0.0, above = 0.0;
  for (int j = 1; j <= r->n_compton_output_energies; ++j) {
    const double value = r->compton_escape_ratios[1 + static_cast<std::size_t>(r->n_compton_input_energies) * (j - 1)];
    const double edge = r->compton_escape_output_energies[j - 1];
    total += value;
    if (edge < backscatter - 1.0) below += value;
    if (edge > E + 1.0) above += value;
  }
  const double share = pht::CS_Compt(14, E) / pht::CS_Total_Kissel(14, E);
  EXPECT_NEAR(total, share, 0.05 * share);
  EXPECT_LT(below, 0.05 * total);
  EXPECT_EQ(above, 0.0);
}

// Sum of the simulated ratios (at incident energy position 2) of the K
// lines of Z whose energies lie within 0.2 keV of the given line's.
double ratio_of_lines_near(const qel_escape_ratios &r, int Z, int line) {
  double ratio = 0.0;
  for (int s = 1; s <= 29; ++s)
    if (std::fabs(pht::LineEnergy(Z, -s) - pht::LineEnergy(Z, -line)) < 0.2) ratio += fluo_at(r, s, 2);
  return ratio;
}

TEST(EscapeRatiosSimulation, EscapePeaksOfMolybdenumKAlphaInGermanium) {
  const int Ge = 32;
  const double E = 17.5;
  QelInputPtr input = crystal_input(Ge, 5.32, 0.3);
  EscapeRatiosPtr r = simulate(input.get(), settings_around(E, 100000), threads(4));
  ASSERT_NE(r, nullptr);
  // Channel 875 is centred on 17.5 keV, where the ratios were simulated.
  EngineInput engine([](qel_detector &d) {
    d.nchannels = 1000;
    d.gain = 0.02;
    d.zero = -0.01;
    d.detector_type = 1;
  });
  const qel_detector &d = engine.detector();
  std::vector<double> W(1000, 0.0);
  W[875] = 1e6;
  qel_main_options options = plain_options();
  options.use_escape_peaks = 1;
  const std::vector<double> S = convolute(engine, W, options, r.get());
  const std::vector<double> plain = convolute(engine, W, plain_options());
  // What escapes in all: the main line is smaller by it, and the response
  // is linear, so the rest of the difference is the escape peaks.
  double escaped = 0.0;
  for (int s = 1; s <= QEL_ESCAPE_RATIOS_N_LINES; ++s) escaped += fluo_at(*r, s, 2);
  for (int j = 1; j <= r->n_compton_output_energies; ++j)
    escaped += r->compton_escape_ratios[1 + static_cast<std::size_t>(r->n_compton_input_energies) * (j - 1)];
  std::vector<double> peaks(S.size());
  for (std::size_t c = 0; c < S.size(); ++c) peaks[c] = S[c] - (1.0 - escaped) * plain[c];
  auto channel = [&d](double energy) { return static_cast<std::size_t>((energy - d.zero) / d.gain); };
  for (int line : {KL3, 6 /* KM3: K-beta */}) {
    const double escape = E - pht::LineEnergy(Ge, -line);
    const std::size_t first = channel(escape - 0.4), last = channel(escape + 0.4);
    std::size_t top = first;
    for (std::size_t c = first; c < last; ++c)
      if (peaks[c] > peaks[top]) top = c;
    EXPECT_LE(std::abs(static_cast<long>(top) - static_cast<long>(channel(escape))), 2) << line;
    const double ratio = ratio_of_lines_near(*r, Ge, line);
    EXPECT_GT(ratio, 0.0);
    // The window holds the Gaussian core; the shelf below it is not
    // counted.
    EXPECT_NEAR(sum(peaks, first, last), ratio * 1e6, 0.06 * ratio * 1e6) << line;
  }
}

// One incident energy, the default Compton bins.
qel_escape_ratios_options settings_at(double energy, int photons) {
  qel_escape_ratios_options s = qel_get_default_escape_ratios_options();
  s.n_input_energies = 1;
  s.input_energy_min = energy;
  s.n_photons = photons;
  return s;
}

// A value simulated from n photons that each add either 0 or about
// `contribution`, against an independent reference: within four standard
// deviations of the count and a small allowance for the tabulated data.
void expect_within_statistics(double simulated, double reference, double contribution, int n, double allowance,
                              const std::string &what) {
  const double sigma = std::sqrt(reference * contribution / n);
  EXPECT_NEAR(simulated, reference, 4.0 * sigma + allowance * reference) << what;
}

// Silicon slabs at normal incidence against the integrals of
// fixtures/make_silicon_escape.py (python3-xraylib): the K-alpha escape of
// thick and thin slabs from the K edge up, where depth, emission direction
// and exit test all count; and for a thin slab the escaped Compton weight
// in all and its mean energy loss, which follows the sampled polar angles.
TEST(EscapeRatiosSimulation, SiliconSlabsAgreeWithIntegralsOfTheLibrarysCrossSections) {
  std::ifstream in(std::string(QEL_TEST_SOURCE_DIR) + "/engine/detector/fixtures/silicon_escape.txt");
  ASSERT_TRUE(in.good());
  const int n = 200000;
  const double yield = pht::FluorYield(14, K_shell);
  int cases = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    int Z = 0;
    double density = 0.0, thickness = 0.0, energy = 0.0;
    fields >> kind >> Z >> density >> thickness >> energy;
    std::ostringstream what;
    what << kind << " " << thickness << " cm at " << energy << " keV";
    QelInputPtr input = crystal_input(Z, density, thickness);
    EscapeRatiosPtr r = simulate(input.get(), settings_at(energy, n), threads(4));
    ASSERT_NE(r, nullptr) << what.str();
    if (kind == "kalpha") {
      double reference = 0.0;
      fields >> reference;
      // Each escaping line adds the yield, the weight of its vacancy.
      expect_within_statistics(fluo_at(*r, KL2, 1) + fluo_at(*r, KL3, 1), reference, yield, n, 0.01, what.str());
    } else {
      double total = 0.0, mean_loss = 0.0;
      fields >> total >> mean_loss;
      // The loss of each bin taken at its centre; its spread gives the
      // standard deviation of the mean.
      double weight = 0.0, loss = 0.0, loss2 = 0.0;
      for (int j = 1; j <= r->n_compton_output_energies; ++j) {
        const double value = r->compton_escape_ratios[static_cast<std::size_t>(j - 1)];
        const double lost = energy - (r->compton_escape_output_energies[j - 1] + 0.05);
        weight += value;
        loss += value * lost;
        loss2 += value * lost * lost;
      }
      expect_within_statistics(weight, total, 1.0, n, 0.005, what.str() + " in all");
      const double mean = loss / weight;
      const double sigma = std::sqrt((loss2 / weight - mean * mean) / (weight * n));
      EXPECT_NEAR(mean, mean_loss, 4.0 * sigma + 0.005 * mean_loss) << what.str() << ": mean energy loss";
    }
    ++cases;
  }
  EXPECT_EQ(cases, 11);
}

// A crystal of the given layers (elements, weights, density, thickness).
QelInputPtr layered_crystal_input(const std::vector<TestLayer> &layers) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.87, 0.1}});
  qel_detector &detector = *input->detector;
  for (int l = 0; l < detector.n_crystal_layers; ++l) qel_free_layer(&detector.crystal_layers[l]);
  g_free(detector.crystal_layers);
  detector.n_crystal_layers = static_cast<int>(layers.size());
  detector.crystal_layers = static_cast<qel_layer *>(g_malloc0_n(layers.size(), sizeof(qel_layer)));
  for (std::size_t l = 0; l < layers.size(); ++l) qel_test_fill_layer(detector.crystal_layers[l], layers[l]);
  return input;
}

EscapeRatiosPtr simulate_by(qel_input *input, const qel_escape_ratios_options &settings,
                            const qelvox_detector::escape_run_choices &choices) {
  qel_escape_ratios *ratios = nullptr;
  char *key = reinterpret_cast<char *>(xmlCharStrdup("<simulated/>"));
  qelvox_detector::escape_ratios_calculation(input, &ratios, key, const_cast<char *>(qel_test_database_path()),
                                             threads(4), settings, choices);
  return EscapeRatiosPtr(ratios);
}

// Two simulations of one value, each a sum of n contributions that are 0
// or at most `contribution`, agree within five standard deviations of
// their difference.
void expect_same_within_statistics(double a, double b, double contribution, int n, const std::string &what) {
  const double sigma = std::sqrt((a + b) * contribution / n);
  EXPECT_NEAR(a, b, 5.0 * sigma + 1e-12) << what;
}

// The lean photon path that the calculation takes for a stack of plane
// layers against the general transport, on crystals that exercise its
// parts: the choice of element in a compound, exit tests across layer
// boundaries in both directions, L lines, a low energy where the Doppler
// broadening shapes the Compton bins, and a tilted crystal, where the
// scattering azimuth counted from the electric vector changes which
// photons leave. Per energy, every fluorescence line and every Compton bin
// (grouped where the counts are low) must agree.
TEST(EscapeRatiosSimulation, LeanPhotonPathAgreesWithTheGeneralTransport) {
  const double tilt = 60.0 * M_PI / 180.0;
  struct Case {
    const char *what;
    std::vector<TestLayer> layers;
    double first_energy, energy_step;
    int group;  // Compton bins summed per value
    std::array<double, 3> normal;
  };
  const std::vector<Case> cases = {
      {"silicon 0.5 cm", {{{14}, {1.0}, 2.33, 0.5}}, 6.0, 54.0, 4, {0.0, 0.0, 1.0}},
      {"thin silicon, low energy", {{{14}, {1.0}, 2.33, 0.003}}, 8.0, 4.0, 1, {0.0, 0.0, 1.0}},
      {"zinc germanium compound", {{{30, 32}, {0.45, 0.55}, 5.5, 0.01}}, 12.0, 18.0, 4, {0.0, 0.0, 1.0}},
      {"silicon on germanium",
       {{{14}, {1.0}, 2.33, 0.002}, {{32}, {1.0}, 5.32, 0.004}},
       12.0,
       18.0,
       4,
       {0.0, 0.0, 1.0}},
      {"tilted silicon", {{{14}, {1.0}, 2.33, 0.5}}, 30.0, 50.0, 4, {std::sin(tilt), 0.0, std::cos(tilt)}},
  };
  const int n = 300000;
  for (const Case &c : cases) {
    QelInputPtr input = layered_crystal_input(c.layers);
    qel_escape_ratios_options settings = qel_get_default_escape_ratios_options();
    settings.n_input_energies = 2;
    settings.input_energy_min = c.first_energy;
    settings.input_energy_delta = c.energy_step;
    settings.n_photons = n;
    qelvox_detector::escape_run_choices lean, general;
    lean.crystal_normal = general.crystal_normal = c.normal;
    general.path = qelvox_detector::escape_photon_path::general_transport;
    EscapeRatiosPtr a = simulate_by(input.get(), settings, lean);
    EscapeRatiosPtr b = simulate_by(input.get(), settings, general);
    ASSERT_NE(a, nullptr) << c.what;
    ASSERT_NE(b, nullptr) << c.what;
    ASSERT_EQ(a->n_elements, b->n_elements);
    const std::size_t n_fluo = static_cast<std::size_t>(a->n_elements) * QEL_ESCAPE_RATIOS_N_LINES * 2;
    double fluo_total = 0.0;
    for (std::size_t v = 0; v < n_fluo; ++v) {
      fluo_total += a->fluo_escape_ratios[v];
      expect_same_within_statistics(a->fluo_escape_ratios[v], b->fluo_escape_ratios[v], 1.0, n,
                                    std::string(c.what) + ": fluorescence value " + std::to_string(v));
    }
    EXPECT_GT(fluo_total, 0.0) << c.what;
    for (int i = 0; i < 2; ++i) {
      double compton_total = 0.0;
      for (int j = 0; j < a->n_compton_output_energies; j += c.group) {
        double x = 0.0, y = 0.0;
        for (int g = j; g < std::min(j + c.group, a->n_compton_output_energies); ++g) {
          x += a->compton_escape_ratios[i + 2 * static_cast<std::size_t>(g)];
          y += b->compton_escape_ratios[i + 2 * static_cast<std::size_t>(g)];
        }
        compton_total += x;
        expect_same_within_statistics(x, y, 1.0, n,
                                      std::string(c.what) + ": Compton bins from " + std::to_string(j + 1) +
                                          " at energy " + std::to_string(i + 1));
      }
      EXPECT_GT(compton_total, 0.0) << c.what;
    }
  }
}

TEST(EscapeRatiosSimulation, VerboseRunReportsProgressThenTheEnd) {
  QelInputPtr input = crystal_input(14, 2.33, 0.5);
  qel_main_options options = threads(2);
  options.verbose = 1;
  testing::internal::CaptureStdout();
  EscapeRatiosPtr r = simulate(input.get(), settings_around(10.0, 2000), options);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(r, nullptr);
  std::istringstream lines(out);
  std::string text, last;
  int percent_lines = 0, previous = 0;
  while (std::getline(lines, text)) {
    int percent = 0;
    if (std::sscanf(text.c_str(), "Escape peak ratios calculation at %3d %%", &percent) == 1) {
      ++percent_lines;
      EXPECT_GT(percent, previous);
      EXPECT_LE(percent, 100);
      previous = percent;
    }
    last = text;
  }
  EXPECT_LE(percent_lines, 100);
  EXPECT_EQ(last, "Escape peak ratios calculation finished");
}

TEST(EscapeRatiosSimulationDeathTest, MissingDatabaseEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QelInputPtr input = crystal_input(14, 2.33, 0.5);
  EXPECT_EXIT(
      {
        qel_escape_ratios *ratios = nullptr;
        char *key = reinterpret_cast<char *>(xmlCharStrdup("<k/>"));
        qel_escape_ratios_calculation(input.get(), &ratios, key, const_cast<char *>("/nonexistent/qelvoxdata.h5"),
                                      threads(1), settings_around(10.0, 10));
      },
      testing::ExitedWithCode(1), "Could not initialize from hdf5 data file");
}

}  // namespace
