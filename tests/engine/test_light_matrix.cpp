// A thick organic sample with a trace of iron: its matrix attenuation comes
// from the photoionisation of C, H and O far above their K edges, where the
// atomic-data library's Kissel tables have long ended. The single-
// interaction intensities of the simulation must agree with an integral of
// the library's own standard cross sections over the beam's path in the
// layer and over the detector disc (fixtures/single_scatter.py, run with
// python3-xraylib).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/forced_detection/solid_angle.h"
#include "engine/simulation.h"
#include "engine_test_support.h"
#include "qel_solid_angle.h"

using namespace engine_test;

namespace {

// Rayleigh, Compton and K-alpha of the fluorescent element, per incident
// photon, as the reference integral gives them.
std::array<double, 3> reference_intensities(const qel_input &input, int fluorescent_Z) {
  const qel_geometry &g = *input.geometry;
  const qel_layer &layer = input.composition->layers[0];
  std::ostringstream command;
  command.precision(17);
  command << "/usr/bin/python3 " << QEL_TEST_SOURCE_DIR << "/engine/fixtures/single_scatter.py "
          << input.excitation->discrete[0].energy << ' ' << layer.density << ' ' << layer.thickness << ' '
          << g.d_sample_source;
  for (double v : g.n_sample_orientation) command << ' ' << v;
  for (double v : g.p_detector_window) command << ' ' << v;
  for (double v : g.n_detector_orientation) command << ' ' << v;
  command << ' ' << g.area_detector << ' ' << fluorescent_Z;
  for (int i = 0; i < layer.n_elements; ++i) command << ' ' << layer.Z[i] << ' ' << layer.weight[i];
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.str().c_str(), "r"), pclose);
  std::array<double, 3> values{-1.0, -1.0, -1.0};
  if (pipe == nullptr || std::fscanf(pipe.get(), "%lf %lf %lf", &values[0], &values[1], &values[2]) != 3)
    ADD_FAILURE() << "reference integral failed: " << command.str();
  return values;
}

// Forced detection: every interaction adds what reaches the detector from
// it, resolving a trace element's line to a fraction of a per cent. Its
// solid-angle grid is coarse but has many directions per point. Grid and
// run on one thread: on several, which generator draws which photon (and
// which grid row) varies from run to run, and the line's fixed tolerance
// would then be met only most of the time rather than always or never.
struct forced_run {
  qelvox_solid_angle::grid_axes axes;
  std::vector<double> values;
  qelvox_main::simulation_result result;
  bool run(const engine_case &c, qel_main_options options, std::uint32_t first_seed) {
    if (!qelvox_solid_angle::qel_grid_axes(c.input(), 30, 30, axes)) return false;
    qelvox_solid_angle::compute_grid(c.input(), axes, seeds(1, 777), 4000, false, values);
    const qel_solid_angle grid{values.data(), 30, 30, axes.r_vals.data(), axes.theta_vals.data(), nullptr};
    options.omp_num_threads = 1;
    return qelvox_main::run_simulation(c.input(), c.tables(), 1, options, &grid, seeds(1, first_seed), result);
  }
};

struct check {
  const char *name;
  double observed, expected, tolerance;
};

void judge(const check &c) {
  SCOPED_TRACE(c.name);
  std::printf("%-10s %12.6g expected %12.6g: %+.2f %% (allowed %.2f %%)\n", c.name, c.observed, c.expected,
              100.0 * (c.observed / c.expected - 1.0), 100.0 * c.tolerance);
  EXPECT_NEAR(c.observed, c.expected, c.tolerance * c.expected);
}

}  // namespace

TEST(LightMatrix, SingleInteractionIntensitiesOfThickPmmaFollowTheLibrarysCrossSections) {
  const double energy = 20.0, intensity = 1e9;
  test_input input;
  // PMMA with 0.5 % iron, 0.5 cm thick; a large detector 2 cm beside the
  // beam spot, so that plain photons reach it often.
  input.set_sample({{{1, 6, 8, 26}, {0.08, 0.595, 0.32, 0.005}, 1.19, 0.5}});
  input.set_reflection_detector(2.0, 8.0);
  input.set_line(energy, 0.5 * intensity, 0.5 * intensity);
  input.general().n_interactions_trajectory = 1;
  const std::array<double, 3> expected = reference_intensities(*input.get(), 26);
  for (double value : expected) ASSERT_TRUE(std::isfinite(value) && value > 0.0) << value;

  // Scattering, from plain photons: their counts are Poisson, and the
  // allowed deviation is 2 % or 3 standard deviations, whichever is larger.
  const int n_photons = 2000000;
  input.general().n_photons_line = n_photons;
  const qel_main_options plain = plain_options(8);
  engine_case c(input.get(), plain);
  const auto result = c.simulate(plain, seeds(8));
  const double weight = intensity / n_photons;
  const qel_detector &detector = input.detector();
  ASSERT_EQ(detector.zero, 0.0);
  // Order 1 holds the photons detected after their first interaction. The
  // Rayleigh line sits in the channels around the beam's energy, on the
  // tail of the Compton peak, which is taken from the channels below them.
  const std::size_t beam_channel = static_cast<std::size_t>(std::lround(energy / detector.gain));
  auto channel = [&](std::size_t k) { return result.channels[detector.nchannels + k]; };
  const double tail = 3.0 * 0.5 * (channel(beam_channel - 3) + channel(beam_channel - 2));
  const double window = channel(beam_channel - 1) + channel(beam_channel) + channel(beam_channel + 1);
  double compton = tail;
  for (std::size_t k = static_cast<std::size_t>(12.0 / detector.gain); k + 1 < beam_channel; ++k) compton += channel(k);
  auto allowed = [&](double expected_counts) { return std::max(0.02, 3.0 * std::sqrt(weight / expected_counts)); };
  judge({"Rayleigh", window - tail, intensity * expected[0], allowed(intensity * expected[0])});
  judge({"Compton", compton, intensity * expected[1], allowed(intensity * expected[1])});

  // The iron K-alpha line, isotropic, from forced detection.
  input.general().n_photons_line = 50000;
  qel_main_options forced = plain;
  forced.use_variance_reduction = 1;
  engine_case fc(input.get(), forced);
  forced_run fd;
  ASSERT_TRUE(fd.run(fc, forced, 4242));
  double k_alpha = 0.0;
  for (int line : {2, 3}) k_alpha += history(fd.result.var_red_history, 1, 26, line, 1);
  judge({"Fe K-alpha", k_alpha, intensity * expected[2], 0.02});
}
