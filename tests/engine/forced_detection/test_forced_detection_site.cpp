// Forced detection at one interaction site, on the test database: the
// contributions against the cross sections of the atomic-data library, the
// shell-resolved Compton shares and the tabulated cross sections of
// fluorescence photons.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/forced_detection/forced_detection.h"
#include "engine/forced_detection/solid_angle.h"
#include "engine/input/geometry.h"
#include "engine/simulation.h"
#include "qel_pht.h"
#include "qel_solid_angle.h"

using namespace engine_test;
using namespace qelvox_varred;
using qelvox_aux::operator-;
using qelvox_aux::operator*;

namespace {

constexpr double pi = std::numbers::pi;

qel_main_options forced_options(int cascade_auger = 0, int cascade_radiative = 0) {
  qel_main_options options = plain_options(1);
  options.use_cascade_auger = cascade_auger;
  options.use_cascade_radiative = cascade_radiative;
  options.use_variance_reduction = 1;
  return options;
}

// A grid that gives the same solid angle everywhere.
struct flat_grid {
  std::vector<double> r{1e-3, 1e3}, theta{1e-5, pi / 2.0}, values;
  qel_solid_angle record{};
  explicit flat_grid(double omega) : values(4, omega) {
    record = {values.data(), 2, 2, r.data(), theta.data(), nullptr};
  }
};

// The tallies of a thread of the run.
struct tallies {
  qelvox_main::qel_tallies record;
  qelvox_aux::Array3D<double> &history = record.var_red_history;
  qelvox_aux::Array2D<double> &channels = record.spectrum;
  tallies(int n, int nchannels) {
    history.resize({n, 385, 100});
    channels.resize({nchannels, n + 1}, {0, 0});
  }
};

// The shared tables of the run that forced detection reads.
struct run_tables {
  qelvox_aux::Array2D<double> lineenergies{{100, 219}};
  qelvox_aux::Array2D<double> det_corr_all{{100, 219}};
  std::vector<qelvox_main::qel_precalc_mu_cs> precalc;
  std::unique_ptr<qelvox_varred::detected_lines> lines;
  run_tables(const qelvox_aux::qel_input &input, const std::vector<int> &elements) {
    for (double &v : det_corr_all.flat()) v = 1.0;
    for (int Z : elements)
      for (int s = 1; s <= 219; ++s) lineenergies(Z, s) = pht::LineEnergy(Z, -s);
    precalc.resize(input.composition.n_layers);
    for (int i = 1; i <= input.composition.n_layers; ++i) {
      precalc[i - 1].mu.resize({94, 219});
      for (int Z : elements)
        for (int s = 1; s <= 219; ++s)
          precalc[i - 1].mu(Z, s) =
              qelvox_aux::qel_mu_calc_qel_layer_single_energy(input.composition.layers(i), lineenergies(Z, s));
    }
    lines = std::make_unique<qelvox_varred::detected_lines>(lineenergies, det_corr_all, 219);
  }
};

qelvox_main::run_context context_of(const engine_case &c, const qel_main_options &options, tallies &t,
                                    const run_tables &run, const qel_solid_angle &grid,
                                    int cascade = qelvox_aux::qel_cascade_none) {
  return {c.input(), c.tables(), options, cascade, &run.precalc, &run.lineenergies, &grid, run.lines.get(), &t.record};
}

}  // namespace

TEST(ForcedDetectionSite, ContributionsFollowTheCrossSections) {
  // A point-like detector, so that the direction to it is fixed.
  test_input in;
  in.set_sample({element_layer(29, 8.96, 0.01)});
  in.set_line(20.0, 1e9, 0.0);
  in.geometry().area_detector = 1e-12;
  const qel_main_options options = forced_options();
  engine_case c(in.get(), options);
  const auto &input = c.input();
  run_tables run(input, {29});
  tallies t(input.general.n_interactions_trajectory, input.detector.nchannels);
  const double omega = 0.01;
  flat_grid grid(omega);

  qelvox_main::qel_photon photon = photon_in_sample(c, 20.0);
  const qelvox_main::run_context context = context_of(c, options, t, run, grid.record);
  // Inside the layer, on the beam axis.
  photon.coords[2] += 0.005;
  auto rng = scripted_rng({0.3, 0.7});
  forced_detection_at_site(photon, context, rng.get());

  // The direction to the window centre and what the attenuation along it is.
  const qelvox_aux::vec3 window = input.geometry.p_detector_window;
  qelvox_aux::vec3 w = window - photon.coords;
  qelvox_aux::normalize_vector(w);
  const double theta = std::acos(qelvox_aux::dot(w, photon.dirv));
  const qelvox_aux::vec3 proj = w - qelvox_aux::dot(w, photon.dirv) * photon.dirv;
  const double phi = std::acos(qelvox_aux::dot(proj, photon.elecv) / qelvox_aux::norm(proj));
  const auto &layer = input.composition.layers(1);
  const qelvox_aux::vec3 &n = input.geometry.n_sample_orientation;
  const double path = (layer.z_coord_begin - photon.coords[2]) * n[2] / qelvox_aux::dot(w, n);
  const double mu = photon.mus(1);
  const double rho = layer.density;

  const double rayleigh = pht::DCSP_Rayl(29, 20.0, theta, phi) / mu * omega * std::exp(-mu * rho * path);
  EXPECT_NEAR(t.history(1, 384, 29), rayleigh, 1e-5 * rayleigh);
  // Cu K-L3 from K vacancies, isotropic.
  const double line = pht::LineEnergy(29, -3);
  const double kl3 = pht::CS_Photo_Partial(29, 0, 20.0) * pht::FluorYield(29, 0) * pht::RadRate(29, -3) / mu * omega /
                     (4.0 * pi) * std::exp(-run.precalc[0].mu(29, 3) * rho * path);
  EXPECT_NEAR(t.history(1, 3, 29), kl3, 1e-5 * kl3);
  // The Compton contribution lies below the incoming energy, and in the
  // spectrum every order from the first up holds the same sums.
  EXPECT_GT(t.history(1, 385, 29), 0.0);
  const auto &det = input.detector;
  const int line_channel = static_cast<int>((line - det.zero) / det.gain);
  EXPECT_GE(t.channels(line_channel, 1), kl3 * (1.0 - 1e-5));
  for (int k = 2; k <= input.general.n_interactions_trajectory; ++k)
    EXPECT_EQ(t.channels(line_channel, k), t.channels(line_channel, 1)) << k;
  EXPECT_EQ(t.channels(line_channel, 0), 0.0);
}

TEST(ForcedDetectionSite, FluorescencePhotonsUseTheirTabulatedCrossSections) {
  test_input in;
  in.set_sample({{{26, 29}, {0.5, 0.5}, 8.4, 0.05}});
  in.set_line(20.0, 1e9, 0.0);
  for (int cascade : {qelvox_aux::qel_cascade_none, qelvox_aux::qel_cascade_full}) {
    const int on = cascade == qelvox_aux::qel_cascade_full ? 1 : 0;
    const qel_main_options options = forced_options(on, on);
    engine_case c(in.get(), options);
    qelvox_main::qel_photon photon = photon_in_sample(c, 8.05);
    const qelvox_main::run_context context{c.input(), c.tables(), options, cascade};
    // Second interaction of a Cu K-L3 photon emitted by copper.
    photon.n_interactions = 2;
    photon.history(1, 1) = -3;
    photon.history(1, 2) = 29;
    photon.history(1, 3) = c.tables().uniqz(29);
    const std::array<double, 9> tabulated = shell_vacancy_cross_sections(photon, context, 26);
    // What the table holds is iron's vacancy cross sections at that line.
    const double E = pht::LineEnergy(29, -3);
    const double pk = pht::CS_Photo_Partial(26, 0, E);
    EXPECT_NEAR(tabulated[0], pk, 1e-6 * pk) << cascade;
    photon.n_interactions = 1;
    photon.energy = E;
    const std::array<double, 9> direct = shell_vacancy_cross_sections(photon, context, 26);
    for (int s = 0; s < 9; ++s) EXPECT_NEAR(tabulated[s], direct[s], 1e-6 * direct[s] + 1e-12) << s;
  }
}

TEST(ForcedDetectionSite, ShellResolvedComptonSharesAndTheirEnds) {
  test_input in;
  in.set_sample({element_layer(82, 11.35, 0.01)});
  in.set_line(20.0, 1e9, 0.0);
  qel_main_options options = forced_options();
  options.use_advanced_compton = 1;
  engine_case c(in.get(), options);
  const auto &input = c.input();
  run_tables run(input, {82});
  tallies t(input.general.n_interactions_trajectory, input.detector.nchannels);
  flat_grid grid(0.01);
  qelvox_main::qel_photon photon = photon_in_sample(c, 20.0);
  const qelvox_main::run_context context = context_of(c, options, t, run, grid.record);
  photon.coords[2] += 0.001;
  detector_path path;
  auto path_rng = scripted_rng({0.5, 0.5});
  ASSERT_TRUE(qel_detector_path(photon, input, path_rng.get(), path));

  // Draws of exactly 0 for every shell: the end of the inverse profiles.
  auto rng = scripted_rng(std::vector<double>(64, 0.0));
  std::array<double, 9> shares{};
  qel_compton_varred(photon, 1, path, 0.01, rng.get(), context, shares);
  EXPECT_GT(t.history(1, 385, 82), 0.0);
  // Lead's K shell (88 keV) cannot be ionised at 20 keV: no share; the
  // L shells (13 to 16 keV) can.
  EXPECT_EQ(shares[0], 0.0);
  EXPECT_GT(shares[3], 0.0);
  double sum = 0.0;
  for (double s : shares) sum += s;
  EXPECT_LE(sum, 1.0 + 1e-12);
}

TEST(ForcedDetectionSite, DopplerBroadenedComptonEnergies) {
  test_input in;
  in.set_sample({element_layer(6, 2.0, 0.1)});
  in.set_line(30.0, 1e9, 0.0);
  engine_case c(in.get(), forced_options());
  qelvox_main::qel_photon photon = photon_in_sample(c, 30.0);
  auto rng = scripted_rng({}, 5);
  const double theta = pi / 2.0;
  // Broadened symmetrically in wavelength around the Compton shift.
  const double hc = 1.2399e-6;
  const double s2 = std::sin(theta / 2.0);
  const double shifted_wavelength = hc / (1000.0 * 30.0) + 4.85e-12 * s2 * s2;
  double sum = 0.0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    double energy = 0.0;
    qel_update_photon_energy_compton_var_red(photon, 1, theta, rng.get(), c.input(), energy);
    ASSERT_LE(energy, 30.0);
    sum += hc / (1000.0 * energy);
  }
  EXPECT_NEAR(sum / n / shifted_wavelength, 1.0, 2e-3);

  // The profile's last point with a positive sign, scattered backwards,
  // leaves no positive wavelength: drawn again, never a negative energy.
  qelvox_main::qel_photon hard = photon_in_sample(c, 100.0);
  auto tail = scripted_rng({1.0 - 1e-12, 0.9});
  double energy = -1.0;
  qel_update_photon_energy_compton_var_red(hard, 1, pi, tail.get(), c.input(), energy);
  EXPECT_GT(energy, 0.0);
  EXPECT_LE(energy, 100.0);
}

TEST(ForcedDetectionRun, NeedsTheSolidAngleGrid) {
  test_input in;
  in.set_sample({element_layer(26, 7.874, 0.01)});
  in.set_line(20.0, 1e9, 0.0);
  in.general().n_photons_line = 100;
  const qel_main_options options = forced_options();
  engine_case c(in.get(), options);
  qelvox_main::simulation_result result;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(qelvox_main::run_simulation(c.input(), c.tables(), 1, options, nullptr, seeds(1), result));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("solid angle grid"), std::string::npos) << err;
  // With one, the forced history fills and the plain one stays empty.
  flat_grid grid(0.01);
  ASSERT_TRUE(qelvox_main::run_simulation(c.input(), c.tables(), 1, options, &grid.record, seeds(1), result));
  double forced = 0.0, plain = 0.0;
  for (double v : result.var_red_history) forced += v;
  for (double v : result.brute_history) plain += v;
  EXPECT_GT(forced, 0.0);
  EXPECT_EQ(plain, 0.0);
}
