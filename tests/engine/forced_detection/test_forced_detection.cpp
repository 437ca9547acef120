// Forced detection judged by the plain simulation: for several geometries
// both paths must give the same line intensities (element, line, exact
// order 1 to 3) and the same spectra (energy windows of the cumulative
// orders 1 to 3), within 3 standard deviations estimated from independent
// batches of each.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/forced_detection/solid_angle.h"
#include "engine/simulation.h"
#include "engine/transport/photon.h"
#include "qel_solid_angle.h"

using namespace engine_test;

namespace {

constexpr int n_orders = 3;
constexpr int n_batches = 6;
constexpr int threads_per_batch = 4;

// The solid-angle grid of an engine input, coarser than the stored 1000 x
// 1000 but with many directions per point: what forced detection needs is
// an accurate value where the sample is.
struct test_grid {
  qelvox_solid_angle::grid_axes axes;
  std::vector<double> values;
  qel_solid_angle record{};
  test_grid(const qelvox_aux::qel_input &input, int r_n, int theta_n, int hits) {
    if (!qelvox_solid_angle::qel_grid_axes(input, r_n, theta_n, axes)) throw std::runtime_error("no grid axes");
    const std::vector<std::uint32_t> grid_seeds = seeds(8, 777);
    qelvox_solid_angle::compute_grid(input, axes, grid_seeds, hits, false, values);
    record = {values.data(), r_n, theta_n, axes.r_vals.data(), axes.theta_vals.data(), nullptr};
  }
};

// Mean and standard error over batches of every value of a result array.
struct batch_statistics {
  std::vector<double> mean, error;
  void add_batches(const std::vector<std::vector<double>> &runs) {
    const std::size_t n = runs.front().size();
    mean.assign(n, 0.0);
    error.assign(n, 0.0);
    const double b = static_cast<double>(runs.size());
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0.0, sum2 = 0.0;
      for (const auto &run : runs) {
        sum += run[i];
        sum2 += run[i] * run[i];
      }
      const double m = sum / b;
      mean[i] = m;
      error[i] = std::sqrt(std::max(0.0, (sum2 / b - m * m) * b / (b - 1.0)) / b);
    }
  }
};

struct mode_result {
  batch_statistics history, spectrum;
};

// The spectrum in 1 keV windows from 1 keV, per cumulative order 1..3,
// with the direct beam (order 0, which forced detection never tallies)
// taken out.
std::vector<double> spectrum_windows(const std::vector<double> &channels, const qelvox_aux::qel_detector &det,
                                     int n_windows) {
  std::vector<double> windows(static_cast<std::size_t>(n_orders) * n_windows, 0.0);
  for (int k = 1; k <= n_orders; ++k)
    for (int ch = 0; ch < det.nchannels; ++ch) {
      const int w = static_cast<int>(std::floor(ch * det.gain + det.zero - 1.0));
      if (w < 0 || w >= n_windows) continue;
      windows[static_cast<std::size_t>(k - 1) * n_windows + w] +=
          channels[static_cast<std::size_t>(k) * det.nchannels + ch] - channels[ch];
    }
  return windows;
}

int window_count(const qelvox_aux::qel_detector &det) {
  return static_cast<int>(std::floor(det.nchannels * det.gain + det.zero - 1.0)) + 1;
}

// n_batches independent runs of one mode.
mode_result run_mode(const engine_case &c, const qel_main_options &options, const qel_solid_angle *grid,
                     std::uint32_t first_seed) {
  const auto &input = c.input();
  std::vector<std::vector<double>> histories, spectra;
  for (int b = 0; b < n_batches; ++b) {
    qelvox_main::simulation_result result;
    const std::vector<std::uint32_t> batch_seeds = seeds(threads_per_batch, first_seed + 104729u * b);
    if (!qelvox_main::run_simulation(input, c.tables(), 1, options, grid, batch_seeds, result))
      throw std::runtime_error("simulation refused");
    histories.push_back(options.use_variance_reduction == 1 ? result.var_red_history : result.brute_history);
    spectra.push_back(spectrum_windows(result.channels, input.detector, window_count(input.detector)));
  }
  mode_result r;
  r.history.add_batches(histories);
  r.spectrum.add_batches(spectra);
  return r;
}

struct comparison {
  std::string what;
  double plain, plain_error, forced, forced_error;
  double expected_photons;  // in all plain batches together, if forced detection is right
  double z() const {
    const double spread = std::hypot(plain_error, forced_error);
    return spread > 0.0 ? (forced - plain) / spread : (forced == plain ? 0.0 : HUGE_VAL);
  }
};

// What must agree: every line of every order, and every spectrum window,
// that carries at least `share` of its order's total in either mode.
// A plain batch value is the photon weight w times a Poisson count: the
// mean of B batches has the variance w mu / B around its expectation mu.
// The forced mean serves as mu (the plain mean, where larger), so that a
// line the plain path never saw is judged too.
comparison make_comparison(std::string what, double plain, double plain_error, double forced, double forced_error,
                           double photon_weight) {
  const double mu = std::max(plain, forced);
  const double poisson = std::sqrt(photon_weight * mu / n_batches);
  return {std::move(what), plain,        std::max(plain_error, poisson),
          forced,          forced_error, forced * n_batches / photon_weight};
}

std::vector<comparison> comparisons(const mode_result &plain, const mode_result &forced,
                                    const qelvox_aux::qel_input &input, double share, double photon_weight) {
  std::vector<comparison> list;
  const int n = input.general.n_interactions_trajectory;
  for (int k = 1; k <= n_orders; ++k) {
    double total_plain = 0.0, total_forced = 0.0;
    for (std::size_t i = k - 1; i < plain.history.mean.size(); i += n) {
      total_plain += plain.history.mean[i];
      total_forced += forced.history.mean[i];
    }
    for (int Z = 1; Z <= 94; ++Z)
      for (int s = 1; s <= 385; ++s) {
        const std::size_t i = (static_cast<std::size_t>(Z - 1) * 385 + (s - 1)) * n + (k - 1);
        const double p = plain.history.mean[i], f = forced.history.mean[i];
        if (p <= share * total_plain && f <= share * total_forced) continue;
        list.push_back(
            make_comparison("Z " + std::to_string(Z) + " slot " + std::to_string(s) + " order " + std::to_string(k), p,
                            plain.history.error[i], f, forced.history.error[i], photon_weight));
      }
  }
  const int n_windows = window_count(input.detector);
  for (int k = 1; k <= n_orders; ++k) {
    const std::size_t row = static_cast<std::size_t>(k - 1) * n_windows;
    double total_plain = 0.0, total_forced = 0.0;
    for (int w = 0; w < n_windows; ++w) {
      total_plain += plain.spectrum.mean[row + w];
      total_forced += forced.spectrum.mean[row + w];
    }
    for (int w = 0; w < n_windows; ++w) {
      const double p = plain.spectrum.mean[row + w], f = forced.spectrum.mean[row + w];
      if (p <= share * total_plain && f <= share * total_forced) continue;
      list.push_back(make_comparison("spectrum order " + std::to_string(k) + " from " + std::to_string(w + 1) + " keV",
                                     p, plain.spectrum.error[row + w], f, forced.spectrum.error[row + w],
                                     photon_weight));
    }
  }
  return list;
}

}  // namespace

namespace {

struct fd_case {
  const char *name;
  void (*setup)(test_input &);
  int plain_photons;   // per batch
  int forced_photons;  // per batch
  bool advanced_compton = false;
};

void report(const std::vector<comparison> &list) {
  for (const comparison &c : list)
    std::printf("%-40s plain %12.5g +- %10.3g   forced %12.5g +- %10.3g   z %6.2f  (%.0f photons)\n", c.what.c_str(),
                c.plain, c.plain_error, c.forced, c.forced_error, c.z(), c.expected_photons);
}

void judge(const fd_case &fd) {
  test_input in;
  fd.setup(in);
  in.general().n_interactions_trajectory = 4;
  qel_main_options plain = plain_options(threads_per_batch);
  plain.use_advanced_compton = fd.advanced_compton ? 1 : 0;
  qel_main_options forced = plain;
  forced.use_variance_reduction = 1;
  engine_case c(in.get(), forced);
  const test_grid grid(c.input(), 40, 40, 8000);
  // Photons per batch: the run splits the input's count among its threads.
  qelvox_aux::qel_general &general = qelvox_aux::from_handle(c.input_handle())->general;
  const char *scale = std::getenv("QEL_FD_SCALE");
  const int plain_photons = static_cast<int>(fd.plain_photons * (scale != nullptr ? std::atof(scale) : 1.0));
  general.n_photons_line = plain_photons;
  auto t0 = std::chrono::steady_clock::now();
  const mode_result plain_result = run_mode(c, plain, nullptr, 1000);
  auto t1 = std::chrono::steady_clock::now();
  const char *forced_scale = std::getenv("QEL_FD_FORCED_SCALE");
  general.n_photons_line =
      static_cast<int>(fd.forced_photons * (forced_scale != nullptr ? std::atof(forced_scale) : 1.0));
  const mode_result forced_result = run_mode(c, forced, &grid.record, 5000);
  auto t2 = std::chrono::steady_clock::now();
  if (std::getenv("QEL_FD_REPORT") != nullptr)
    std::printf("plain %.2f s, forced %.2f s\n", std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count());

  // Every plain photon of the line carries the same weight (no absorbers,
  // no detector crystal: every detection factor is 1).
  const auto &line = c.input().excitation.discrete(1);
  const double photon_weight =
      (line.horizontal_intensity + line.vertical_intensity) * c.input().detector.live_time / plain_photons;
  std::vector<comparison> list = comparisons(plain_result, forced_result, c.input(), 0.02, photon_weight);
  if (std::getenv("QEL_FD_REPORT") != nullptr) report(list);
  // Only what the plain batches can resolve: a handful of photons at least.
  std::erase_if(list, [](const comparison &cmp) { return cmp.expected_photons < 10.0; });
  ASSERT_FALSE(list.empty());
  for (const comparison &cmp : list)
    EXPECT_LT(std::fabs(cmp.z()), 3.0) << fd.name << ": " << cmp.what << " plain " << cmp.plain << " +- "
                                       << cmp.plain_error << ", forced " << cmp.forced << " +- " << cmp.forced_error;
}

}  // namespace

// The default geometry: sample at 45 degrees to the beam, the detector
// 1 cm beside the beam spot with its axis through it.
TEST(ForcedDetectionAgainstPlain, ThinFilmDetectorOnItsAxis) {
  judge({"thin film",
         [](test_input &in) {
           in.set_sample({element_layer(26, 7.874, 0.002)});
           in.set_line(20.0, 1e9, 1e9);
         },
         60000, 2000});
}

// The beam spot seen obliquely, 0.43 rad above the detector plane and
// 0.6 cm from the window, from a thick alloy whose copper excites the
// iron (second order).
TEST(ForcedDetectionAgainstPlain, ThickAlloyDetectorOffItsAxis) {
  judge({"thick alloy, oblique detector",
         [](test_input &in) {
           in.set_sample({{{26, 29}, {0.5, 0.5}, 8.4, 0.1}});
           in.set_line(25.0, 1e9, 0.0);
           in.geometry().p_detector_window[0] = 0.45;
           in.geometry().p_detector_window[1] = 0.25;
           in.geometry().p_detector_window[2] = 99.7;
         },
         60000, 2000});
}

TEST(ForcedDetectionAgainstPlain, ThickAlloyBehindACollimator) {
  judge({"thick alloy, collimator",
         [](test_input &in) {
           in.set_sample({{{26, 29}, {0.5, 0.5}, 8.4, 0.1}});
           in.set_line(25.0, 1e9, 1e9);
           in.geometry().collimator_height = 0.4;
           in.geometry().collimator_diameter = 0.3;
         },
         60000, 2000});
}

// Copper on iron on silicon, the middle layer the reference, with the
// shell-resolved Compton model.
TEST(ForcedDetectionAgainstPlain, MultilayerWithShellResolvedCompton) {
  judge({"multilayer",
         [](test_input &in) {
           in.set_sample(
               {element_layer(29, 8.96, 0.0005), element_layer(26, 7.874, 0.002), element_layer(14, 2.33, 0.01)}, 2);
           in.set_line(20.0, 1e9, 1e9);
         },
         60000, 2000, true});
}

// The detector on the beam axis behind the sample: the direct beam, which
// forced detection does not tally, is taken out of the plain spectra.
TEST(ForcedDetectionAgainstPlain, ThinFilmDetectorOnTheBeamAxis) {
  judge({"transmission",
         [](test_input &in) {
           in.set_sample({{{22, 8}, {0.6, 0.4}, 4.2, 0.003}});
           in.set_line(15.0, 1e9, 1e9);
           in.set_transmission_geometry(1.0, 0.3);
         },
         60000, 2000});
}
