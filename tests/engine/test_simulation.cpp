// The simulation loop: excitation from continuous intervals and broadened
// lines, the layout of the results, threads and seeds, progress lines and
// the C entry.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/forced_detection/solid_angle.h"
#include "engine/simulation.h"
#include "engine/transport/photon.h"
#include "qel_main.h"
#include "qel_pht.h"

namespace {

using namespace engine_test;

// A beryllium film too thin to matter in front of a detector on the beam
// axis: the order-0 spectrum is the source spectrum.
void transparent_sample(test_input &input) {
  input.set_sample({element_layer(4, 1.85, 1e-6)});
  input.set_transmission_geometry(10.0, 1.0);
  input.detector().gain = 0.1;
  input.detector().nchannels = 2048;
  input.general().n_interactions_trajectory = 2;
}

double beryllium_transmission(double energy) { return std::exp(-mu_total(4, energy) * 1.85 * 1e-6); }

TEST(ContinuousExcitation, SpectrumFollowsThePiecewiseLinearIntensity) {
  test_input input;
  transparent_sample(input);
  // Photons/s/keV at 10, 20 and 30 keV, split into polarisations.
  input.set_continuous({{10.0, 0.5e6, 0.5e6, 0, 0, 0, 0}, {20.0, 2e6, 1e6, 0, 0, 0, 0}, {30.0, 1e6, 1e6, 0, 0, 0, 0}});
  const int n_photons = 24000;
  input.general().n_photons_interval = n_photons;
  engine_case c(input.get(), plain_options());
  const auto result = c.simulate(plain_options(2), seeds(2));

  auto intensity = [](double e) { return e <= 20.0 ? 1e6 + (e - 10.0) * 0.2e6 : 3e6 - (e - 20.0) * 0.1e6; };
  double chi2 = 0.0;
  int bins = 0;
  for (double from = 10.0; from < 30.0; from += 2.0) {
    const double to = from + 2.0;
    // Channel energies c * gain lie at the lower bin edges.
    const double observed = spectrum_sum(result.channels, 2048, 0.1, 0.0, 0, from - 1e-9, to - 0.1 + 1e-9);
    const double expected = 0.5 * (intensity(from) + intensity(to)) * 2.0 * beryllium_transmission(from + 1.0);
    const double interval_total = from < 20.0 ? 20e6 : 25e6;  // photons/s of the bin's interval
    const double weight = interval_total / n_photons;
    chi2 += std::pow(observed - expected, 2) / (weight * expected);
    ++bins;
  }
  EXPECT_GT(chi_square_q(chi2, bins - 1), 1e-3) << chi2;

  // Orders are cumulative: every row holds at least the one before.
  for (int k = 1; k <= 2; ++k)
    for (int ch = 0; ch < 2048; ++ch) ASSERT_GE(result.channels[k * 2048 + ch], result.channels[(k - 1) * 2048 + ch]);
}

TEST(BroadenedLines, GaussianLineHasItsWidth) {
  test_input input;
  transparent_sample(input);
  input.set_line(20.0, 1e6, 0.0, QEL_DISCRETE_GAUSSIAN, 0.5);
  input.general().n_photons_line = 20000;
  engine_case c(input.get(), plain_options());
  const auto result = c.simulate(plain_options(2), seeds(2));
  double sum = 0.0, mean = 0.0, second = 0.0;
  for (int ch = 0; ch < 2048; ++ch) {
    const double e = (ch + 0.5) * 0.1;
    sum += result.channels[ch];
    mean += result.channels[ch] * e;
    second += result.channels[ch] * e * e;
  }
  mean /= sum;
  const double sd = std::sqrt(second / sum - mean * mean - 0.1 * 0.1 / 12.0);  // less the channel width
  EXPECT_NEAR(mean, 20.0, 4.0 * 0.5 / std::sqrt(20000.0));
  EXPECT_NEAR(sd, 0.5, 4.0 * 0.5 / std::sqrt(2.0 * 20000.0) + 0.002);
}

// Energies of a broadened line outside (1, 200] keV are not simulated; the
// line keeps its weight per photon, so it delivers less.
TEST(BroadenedLines, LorentzianEnergiesBelowOneKeVAreDiscarded) {
  test_input input;
  transparent_sample(input);
  const double intensity = 1e6;
  input.set_line(3.0, intensity, 0.0, QEL_DISCRETE_LORENTZIAN, 1.0);
  const int n_photons = 20000;
  input.general().n_photons_line = n_photons;
  engine_case c(input.get(), plain_options());
  const auto result = c.simulate(plain_options(2), seeds(2));
  const double row0 = spectrum_sum(result.channels, 2048, 0.1, 0.0, 0, 0.0, 1e9);
  const double kept = 1.0 - (0.5 + std::atan((1.0 - 3.0) / 1.0) / M_PI) - (0.5 - std::atan((200.0 - 3.0) / 1.0) / M_PI);
  const double sigma = intensity / n_photons * std::sqrt(n_photons * kept * (1.0 - kept));
  EXPECT_NEAR(row0, intensity * kept, 4.0 * sigma + 1e-3 * intensity);  // the film's absorption
}

// A detector on the y axis beside the beam spot sees the photons scattered
// at about 90 degrees towards y: a dipole cannot radiate along its own
// axis, so a beam polarised along y (horizontal) scatters almost nothing
// there, while one polarised along x (vertical) scatters fully. The
// residue is the disc's angular size, about R^2 / (2 D^2) = 0.04.
TEST(SourcePolarisation, ScatterTowardsTheElectricVectorIsSuppressed) {
  auto scatter_into_detector = [](double horizontal, double vertical) {
    test_input input;
    input.set_sample({element_layer(6, 2.0, 0.1)});
    input.set_reflection_detector(2.0, 1.0);
    input.set_line(20.0, horizontal, vertical);
    input.general().n_photons_line = 400000;
    input.general().n_interactions_trajectory = 1;
    engine_case c(input.get(), plain_options());
    const auto result = c.simulate(plain_options(4), seeds(4));
    return history(result.brute_history, 1, 6, qelvox_main::rayleigh_slot, 1) +
           history(result.brute_history, 1, 6, qelvox_main::compton_slot, 1);
  };
  const double along_y = scatter_into_detector(1e6, 0.0);
  const double along_x = scatter_into_detector(0.0, 1e6);
  ASSERT_GT(along_x, 0.0);
  EXPECT_LT(along_y, 0.2 * along_x) << along_y << " against " << along_x;
  // A beam of both: the line's first photons horizontal, in the share of
  // the horizontal intensity of the whole line, whichever threads take them.
  const double mixed = scatter_into_detector(0.75e6, 0.25e6);
  const double expected = 0.75 * along_y + 0.25 * along_x;
  const double weight = 1e6 / 400000;  // of one photon, scattered once
  const double sigma = std::sqrt(weight * (mixed + 0.75 * 0.75 * along_y + 0.25 * 0.25 * along_x));
  EXPECT_NEAR(mixed, expected, 4.0 * sigma) << along_y << ", " << along_x;
}

// Copper and iron in carbon, in the default reflection geometry: lines and
// a broad scatter continuum over two orders.
struct copper_foil {
  copper_foil() {
    input.set_sample({{{6, 26, 29}, {0.9, 0.05, 0.05}, 2.0, 0.1}});
    input.set_reflection_detector(1.0, 1.0);
    input.set_line(20.0, 1e9, 1e8);
    input.general().n_photons_line = 80000;
    input.general().n_interactions_trajectory = 2;
    engine = std::make_unique<engine_case>(input.get(), plain_options());
  }
  test_input input;
  std::unique_ptr<engine_case> engine;
};

TEST(Threads, AFixedSeedOnOneThreadGivesTheSameResult) {
  copper_foil foil;
  const auto a = foil.engine->simulate(plain_options(1), seeds(1));
  const auto b = foil.engine->simulate(plain_options(1), seeds(1));
  EXPECT_EQ(a.channels, b.channels);
  EXPECT_EQ(a.brute_history, b.brute_history);
  EXPECT_TRUE(a.var_red_history.empty());
}

TEST(Threads, OneAndEightThreadsGiveStatisticallyEqualSpectra) {
  copper_foil foil;
  const auto one = foil.engine->simulate(plain_options(1), seeds(1, 1));
  const auto eight = foil.engine->simulate(plain_options(8), seeds(8, 2));
  EXPECT_NE(one.channels, eight.channels);  // different photons
  const double weight = 1.1e9 / 80000;
  const int nch = foil.input.detector().nchannels;
  // Two-sample chi-square over 0.2 keV bins of every order.
  double chi2 = 0.0;
  int bins = 0;
  for (int k = 0; k <= 2; ++k) {
    for (int first = 0; first < nch; first += 10) {
      double a = 0.0, b = 0.0;
      for (int ch = first; ch < first + 10 && ch < nch; ++ch) {
        a += one.channels[k * nch + ch];
        b += eight.channels[k * nch + ch];
      }
      if (a + b < 10.0 * weight) continue;
      chi2 += std::pow(a - b, 2) / (weight * (a + b));
      ++bins;
    }
  }
  ASSERT_GT(bins, 10);
  EXPECT_GT(chi_square_q(chi2, bins), 1e-3) << chi2 << " over " << bins << " bins";
  for (int slot : {3, 384, 385}) {
    const double a = history(one.brute_history, 2, 29, slot, 1), b = history(eight.brute_history, 2, 29, slot, 1);
    EXPECT_LT(std::fabs(a - b), 4.0 * std::sqrt(weight * (a + b))) << "slot " << slot;
  }
}

std::vector<std::string> progress_lines(const std::string &output) {
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);)
    if (line.rfind("Simulating interactions at ", 0) == 0) lines.push_back(line);
  return lines;
}

TEST(Progress, ReachesOneHundredPercentForContinuousAndDiscreteExcitation) {
  enum class source { continuous, line, broadened_line };
  struct progress_case {
    const char *what;
    source kind;
  };
  const progress_case cases[] = {{"two continuous points", source::continuous},
                                 {"one line", source::line},
                                 {"a Lorentzian line partly below 1 keV", source::broadened_line}};
  for (const progress_case &pc : cases) {
    SCOPED_TRACE(pc.what);
    test_input input;
    transparent_sample(input);
    if (pc.kind == source::continuous)
      input.set_continuous({{10.0, 1e6, 0.0, 0, 0, 0, 0}, {20.0, 1e6, 0.0, 0, 0, 0, 0}});
    else if (pc.kind == source::line)
      input.set_line(20.0, 1e6, 0.0);
    else
      input.set_line(3.0, 1e6, 0.0, QEL_DISCRETE_LORENTZIAN, 1.0);  // energies outside the tables are discarded
    input.general().n_photons_interval = 4000;
    input.general().n_photons_line = 4000;
    engine_case c(input.get(), plain_options());
    qel_main_options options = plain_options(4);
    options.verbose = 1;
    testing::internal::CaptureStdout();
    c.simulate(options, seeds(4));
    const auto lines = progress_lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), "Simulating interactions at   1 %");
    EXPECT_EQ(lines.back(), "Simulating interactions at 100 %");
  }
}

TEST(MainVox, ReturnsTheRawArraysOfTheRun) {
  copper_foil foil;
  double *channels = nullptr, *brute = nullptr, *var_red = reinterpret_cast<double *>(1);
  qel_main_options options = plain_options(2);
  ASSERT_EQ(qel_main_vox(foil.engine->input_handle(), foil.engine->tables_handle(), 1, &channels, options, &brute,
                         &var_red, nullptr),
            1);
  ASSERT_NE(channels, nullptr);
  ASSERT_NE(brute, nullptr);
  EXPECT_EQ(var_red, nullptr);
  const int nch = foil.input.detector().nchannels;
  EXPECT_GT(qel_sum_double(channels + 1 * nch, nch), 0.0);
  // Copper K-alpha1 (slot 3) after one interaction.
  EXPECT_GT(brute[((29 - 1) * 385 + (3 - 1)) * 2 + 0], 0.0);
  qel_deallocate(channels);
  qel_deallocate(brute);
}

// A run whose tallies do not fit in the memory the process may use ends
// with the failure result and a message, not an abort from inside the
// parallel region. The limit is set in a child of its own; an
// address-space limit would also stop the sanitizers' shadow memory.
TEST(MainVox, ExhaustedMemoryIsTheFailureResult) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit and the address sanitizer exclude each other";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  copper_foil foil;
  foil.input.detector().nchannels = 200000000;  // 1.6 GB per order and thread
  engine_case big(foil.input.get(), plain_options());
  auto run_within_limit = [&big] {
    const rlimit limit{2000000000, 2000000000};
    setrlimit(RLIMIT_AS, &limit);
    double *channels = nullptr, *brute = nullptr, *var_red = nullptr;
    const int result = qel_main_vox(big.input_handle(), big.tables_handle(), 1, &channels, plain_options(2), &brute,
                                    &var_red, nullptr);
    std::exit(result == 0 && channels == nullptr ? 0 : 1);
  };
  EXPECT_EXIT(run_within_limit(), testing::ExitedWithCode(0), "Not enough memory for the simulation");
}

}  // namespace

namespace {

// Mean and standard error of the batch means, value by value.
struct batch_means {
  std::vector<double> mean, error;
  explicit batch_means(const std::vector<std::vector<double>> &batches) {
    const std::size_t n = batches.front().size();
    const double b = static_cast<double>(batches.size());
    mean.assign(n, 0.0);
    error.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0.0, sum2 = 0.0;
      for (const auto &batch : batches) {
        sum += batch[i];
        sum2 += batch[i] * batch[i];
      }
      mean[i] = sum / b;
      error[i] = std::sqrt(std::max(0.0, sum2 / b - mean[i] * mean[i]) / (b - 1.0));
    }
  }
};

// Spectrum windows of 0.5 keV, cumulative orders 1..n.
std::vector<double> windows(const std::vector<double> &channels, int nchannels, int n) {
  std::vector<double> w;
  for (int k = 1; k <= n; ++k)
    for (int first = 0; first < nchannels; first += 25) {
      double sum = 0.0;
      for (int ch = first; ch < first + 25 && ch < nchannels; ++ch) sum += channels[k * nchannels + ch];
      w.push_back(sum);
    }
  return w;
}

// Every value the two kinds of runs both estimate well enough must agree
// within four standard errors of their difference; returns how many did.
int expect_same_within_statistics(const batch_means &tabulated, const batch_means &direct, const char *what) {
  int compared = 0;
  for (std::size_t i = 0; i < tabulated.mean.size(); ++i) {
    const double a = tabulated.mean[i], b = direct.mean[i];
    const double sigma = std::hypot(tabulated.error[i], direct.error[i]);
    if (a == 0.0 && b == 0.0) continue;
    if (!(sigma < 0.2 * std::max(a, b))) continue;  // too few photons to judge
    ++compared;
    EXPECT_LE(std::fabs(a - b), 4.0 * sigma + 1e-9 * std::fabs(a))
        << what << " value " << i << ": " << a << " vs " << b;
  }
  return compared;
}

TEST(CrossSectionTables, ThickSampleGivesTheSameSpectraAndHistoriesAsDirectLookUps) {
  // Thick steel with copper, titanium and lead, excited above lead's L
  // edges: secondary and tertiary fluorescence across many edges.
  test_input input;
  input.set_sample({{{26, 29, 22, 82}, {0.6, 0.2, 0.1, 0.1}, 8.0, 0.5}});
  input.set_reflection_detector(1.0, 1.0);
  input.set_line(25.0, 1e9, 1e8);
  input.general().n_interactions_trajectory = 3;
  const int n = 3;
  const engine_case engine(input.get(), plain_options());
  const int nch = input.detector().nchannels;

  qelvox_solid_angle::grid_axes axes;
  ASSERT_TRUE(qelvox_solid_angle::qel_grid_axes(engine.input(), 40, 40, axes));
  std::vector<double> grid;
  qelvox_solid_angle::compute_grid(engine.input(), axes, seeds(4, 777), 20000, false, grid);
  const qel_solid_angle solid_angle{grid.data(), 40, 40, axes.r_vals.data(), axes.theta_vals.data(), nullptr};

  for (int forced : {0, 1}) {
    SCOPED_TRACE(forced ? "forced detection" : "plain");
    // One thread: the same seed then gives both kinds of runs the same
    // photons, which differ only where the tables' values do, so the
    // comparison is far sharper than between independent photons.
    qel_main_options options = plain_options(1);
    options.use_variance_reduction = forced;
    input.general().n_photons_line = forced ? 4000 : 100000;
    const engine_case batch_engine(input.get(), options);
    std::vector<std::vector<double>> spectra[2], histories[2];
    for (int b = 0; b < 5; ++b)
      for (int tabulated : {1, 0}) {
        qelvox_main::simulation_result result;
        ASSERT_TRUE(qelvox_main::run_simulation(batch_engine.input(), batch_engine.tables(), 1, options, &solid_angle,
                                                seeds(1, 1000 + 10 * b), result, tabulated == 1));
        spectra[tabulated].push_back(windows(result.channels, nch, n));
        histories[tabulated].push_back(forced ? result.var_red_history : result.brute_history);
      }
    const int windows_compared =
        expect_same_within_statistics(batch_means(spectra[1]), batch_means(spectra[0]), "window");
    const int slots_compared =
        expect_same_within_statistics(batch_means(histories[1]), batch_means(histories[0]), "history");
    std::printf("%s: %d windows, %d history values compared\n", forced ? "forced" : "plain", windows_compared,
                slots_compared);
    // The lines of iron, copper and lead in the first orders at least.
    EXPECT_GE(windows_compared, 12);
    EXPECT_GE(slots_compared, 6);
  }
}

// A run keeps the tables it made for its input for the next runs of the
// same input; a run of a changed input must not get them. Only the
// detector crystal differs here, which changes no photon's path: with the
// same seeds each fluorescence line's history scales with the crystal's
// absorption at the line's energy, the scatter slots stay as they are.
TEST(RunTables, ARunOfAChangedInputGetsItsOwnDetectionFactors) {
  copper_foil foil;
  const double density = 2.33;
  auto run_with_crystal = [&foil, density](double thickness) {
    foil.input.set_crystal(element_layer(14, density, thickness));
    const engine_case c(foil.input.get(), plain_options());
    return c.simulate(plain_options(1), seeds(1));  // one thread: the same photons every time
  };
  const auto thin = run_with_crystal(0.001);
  const auto thick = run_with_crystal(0.05);
  const auto thin_again = run_with_crystal(0.001);
  EXPECT_EQ(thin.brute_history, thin_again.brute_history);

  const double mu = mu_total(14, pht::LineEnergy(29, -3));
  const double expected = -std::expm1(-mu * density * 0.05) / -std::expm1(-mu * density * 0.001);
  const double a = history(thin.brute_history, 2, 29, 3, 1), b = history(thick.brute_history, 2, 29, 3, 1);
  ASSERT_GT(a, 0.0);
  EXPECT_NEAR(b / a, expected, 5e-4 * expected);  // the run's tables against the library
  EXPECT_EQ(history(thin.brute_history, 2, 29, qelvox_main::rayleigh_slot, 1),
            history(thick.brute_history, 2, 29, qelvox_main::rayleigh_slot, 1));
}

}  // namespace
