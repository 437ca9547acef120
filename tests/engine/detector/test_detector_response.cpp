// The detector response on spectra with known answers: conservation of
// counts, the width of the resolution against its formula, the low-energy
// tail, escape peaks from given ratios, pile-up against the statistics of
// pulse arrival, and Poisson noise.

#include <gtest/gtest.h>

#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "detector_test_support.h"
#include "engine/detector/detector_response.h"
#include "qel_pht.h"

namespace {

using qelvox_detector::detector_settings;

constexpr double fwhm_per_sigma = 2.3548200450309493;  // 2 sqrt(2 ln 2)

detector_settings settings_of(const qel_detector &d) {
  return {d.detector_type, d.live_time, d.pulse_width, d.gain, d.zero, d.fano, d.noise};
}

// The FWHM the detector's resolution model gives at E keV: electronic
// noise and Fano statistics added in quadrature, with the pair-creation
// energy of the model (21.34857 eV / 1000, in single precision).
double model_fwhm(const qel_detector &d, double energy) {
  return std::sqrt(d.noise * d.noise + d.fano * static_cast<double>(21.34857f) / 1000.0 * energy);
}

// FWHM of a Gaussian fitted (least squares on the logarithm) to the
// channels above half the peak's maximum, on its high-energy side, away
// from the low-energy tail.
double fitted_fwhm(const std::vector<double> &S, double gain) {
  std::size_t peak = 0;
  for (std::size_t i = 0; i < S.size(); ++i)
    if (S[i] > S[peak]) peak = i;
  double s[5] = {0, 0, 0, 0, 0};  // sums of x^0..x^4
  double t[3] = {0, 0, 0};        // sums of x^k ln y
  for (std::size_t i = 0; i < S.size(); ++i) {
    if (i < peak || !(S[i] > 0.5 * S[peak])) continue;
    const double x = (static_cast<double>(i) - static_cast<double>(peak)) * gain;
    const double y = std::log(S[i]);
    double p = 1.0;
    for (int k = 0; k < 5; ++k, p *= x) s[k] += p;
    t[0] += y;
    t[1] += x * y;
    t[2] += x * x * y;
  }
  // Normal equations of y = a + b x + c x^2, solved by Cramer's rule for c.
  auto det3 = [](double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  double M[3][3] = {{s[0], s[1], s[2]}, {s[1], s[2], s[3]}, {s[2], s[3], s[4]}};
  double Mc[3][3] = {{s[0], s[1], t[0]}, {s[1], s[2], t[1]}, {s[2], s[3], t[2]}};
  const double c = det3(Mc) / det3(M);
  return fwhm_per_sigma * std::sqrt(-1.0 / (2.0 * c));
}

std::vector<double> line_at(const qel_detector &d, double energy, double counts) {
  std::vector<double> W(static_cast<std::size_t>(d.nchannels), 0.0);
  W[static_cast<std::size_t>(std::lround((energy - d.zero) / d.gain))] = counts;
  return W;
}

// ---- Resolution -----------------------------------------------------------------

TEST(DetectorResolution, KeepsTheCountsAtOrAboveOneKeV) {
  EngineInput engine([](qel_detector &d) {
    d.nchannels = 600;
    d.gain = 0.05;
    d.zero = -0.2;
  });
  std::vector<double> W(600);
  for (std::size_t i = 0; i < W.size(); ++i) W[i] = 1.0 + static_cast<double>((i * 37) % 101);
  double at_or_above = 0.0;
  for (std::size_t i = 0; i < W.size(); ++i)
    if (static_cast<double>(i) * 0.05 - 0.2 >= 1.0) at_or_above += W[i];
  const std::vector<double> S = convolute(engine, W, plain_options());
  EXPECT_NEAR(sum(S), at_or_above, 1e-9 * at_or_above);
}

TEST(DetectorResolution, SpectrumBelowOneKeVBecomesEmpty) {
  EngineInput engine([](qel_detector &d) {
    d.nchannels = 100;
    d.gain = 0.01;
  });
  std::vector<double> W(100, 50.0);  // 0 .. 0.99 keV
  const std::vector<double> S = convolute(engine, W, plain_options());
  for (double value : S) EXPECT_EQ(value, 0.0);
}

TEST(DetectorResolution, PeakWidthFollowsNoiseAndFanoStatistics) {
  struct Case {
    int type;
    double energy, noise, fano;
  };
  const Case cases[] = {{0, 2.0, 0.1, 0.12},  {0, 5.0, 0.1, 0.12},  {2, 12.0, 0.08, 0.114},
                        {1, 40.0, 0.15, 0.1}, {0, 60.0, 0.1, 0.12}, {2, 100.0, 0.05, 0.12}};
  for (const Case &c : cases) {
    EngineInput engine([&c](qel_detector &d) {
      d.detector_type = c.type;
      d.nchannels = 11000;
      d.gain = 0.01;
      d.zero = 0.0;
      d.noise = c.noise;
      d.fano = c.fano;
    });
    const std::vector<double> S = convolute(engine, line_at(engine.detector(), c.energy, 1e6), plain_options());
    const double expected = model_fwhm(engine.detector(), c.energy);
    EXPECT_NEAR(fitted_fwhm(S, 0.01), expected, 0.01 * expected) << "at " << c.energy << " keV";
  }
}

// Counts well below a peak, where only the shelf and tail can put them.
double counts_far_below(const std::vector<double> &S, const qel_detector &d, double energy) {
  const auto last = static_cast<std::size_t>((energy - 5.0 - d.zero) / d.gain);
  const auto first = static_cast<std::size_t>((2.0 - d.zero) / d.gain);
  return sum(S, first, last);
}

TEST(DetectorResolution, LowEnergyTailOnlyBelowFiftyKeVAndLargerForSiLiAndGe) {
  auto far_below = [](int type, double energy) {
    EngineInput engine([type](qel_detector &d) {
      d.detector_type = type;
      d.nchannels = 4000;
      d.gain = 0.02;
    });
    const std::vector<double> S = convolute(engine, line_at(engine.detector(), energy, 1e6), plain_options());
    return counts_far_below(S, engine.detector(), energy) / 1e6;
  };
  EXPECT_LT(far_below(0, 60.0), 1e-12);
  const double sdd = far_below(2, 40.0);
  const double sili = far_below(0, 40.0);
  const double ge = far_below(1, 40.0);
  EXPECT_GT(sdd, 1e-4);
  // The shelf scales with 2.7 for SiLi and Ge and 0.63 for SDD; the
  // normalisation of each kernel takes a little of it back.
  EXPECT_NEAR(sili / sdd, 2.7 / 0.63, 0.05 * 2.7 / 0.63);
  EXPECT_DOUBLE_EQ(ge, sili);
}

// ---- All orders ----------------------------------------------------------------

TEST(DetectorConvoluteAll, ConvolutesOrdersOnThreadsAsOneByOne) {
  EngineInput engine([](qel_detector &d) {
    d.nchannels = 300;
    d.gain = 0.05;
  });
  const int n = 5;
  std::vector<std::vector<double>> unconv(n + 1, std::vector<double>(300, 0.0));
  for (int k = 0; k <= n; ++k) unconv[k][static_cast<std::size_t>(40 + 30 * k)] = 1000.0 * (k + 1);
  std::vector<double *> noconv(n + 1);
  for (int k = 0; k <= n; ++k) noconv[k] = unconv[k].data();

  for (int zero_inter : {0, 1}) {
    std::vector<double *> conv(n + 1, nullptr);
    double untouched = 0.0;
    conv[0] = &untouched;
    qel_main_options options = plain_options();
    options.omp_num_threads = 3;
    qel_detector_convolute_all(engine.handle(), noconv.data(), conv.data(), options, nullptr, n, zero_inter);
    if (zero_inter == 0) EXPECT_EQ(conv[0], &untouched);
    for (int k = zero_inter == 1 ? 0 : 1; k <= n; ++k) {
      EngineSpectrum owned(conv[k]);
      const std::vector<double> alone = convolute(engine, unconv[k], plain_options(), nullptr, k);
      for (int c = 0; c < 300; ++c) ASSERT_DOUBLE_EQ(conv[k][c], alone[static_cast<std::size_t>(c)]) << k;
    }
  }
}

TEST(DetectorConvoluteAll, SplitsOrdersIntoContiguousBlocksFirstThreadsLonger) {
  struct Case {
    int k0, n, threads;
    std::vector<std::pair<int, int>> blocks;
  };
  const Case cases[] = {{1, 5, 3, {{1, 3}, {3, 5}, {5, 6}}},
                        {0, 4, 2, {{0, 3}, {3, 5}}},
                        {1, 2, 4, {{1, 2}, {2, 3}, {3, 3}, {3, 3}}},
                        {1, 4, 1, {{1, 5}}}};
  for (const Case &c : cases)
    for (int t = 0; t < c.threads; ++t)
      EXPECT_EQ(qelvox_detector::order_block(c.k0, c.n, c.threads, t), c.blocks[static_cast<std::size_t>(t)])
          << c.k0 << " " << c.n << " " << c.threads << " " << t;
}

TEST(DetectorConvolute, VerboseLinesNameEachStepAndOrder) {
  EngineInput engine([](qel_detector &d) {
    d.nchannels = 100;
    d.gain = 0.1;
  });
  EscapeRatiosPtr ratios = make_escape_ratios({14}, 10, 1.0, 1.0, 10, 0.1, 1.0);
  std::vector<double> W(100, 10.0);
  qel_main_options options = plain_options();
  options.verbose = 1;
  options.use_escape_peaks = 1;
  options.use_sum_peaks = 1;
  options.use_poisson = 1;
  testing::internal::CaptureStdout();
  convolute(engine, W, options, ratios.get(), 3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Calculating escape peaks after interactions:  3\n"
            "Calculating pile-up after interactions:  3\n"
            "Applying Gaussian convolution after interactions:  3\n"
            "Calculating Poisson noise after interactions:  3\n");
}

// ---- Escape peaks ----------------------------------------------------------------

// Channel of the escape energy, as the detector bins it.
std::size_t escape_channel(const qel_detector &d, std::size_t i, double line) {
  const double E_i = d.zero + d.gain * (static_cast<double>(i) + 0.5);
  return static_cast<std::size_t>(std::trunc((E_i - line - d.zero) / d.gain));
}

TEST(DetectorEscapePeaks, FluorescenceEscapeMovesTheRatioToLineEnergyMinusCrystalLine) {
  EngineInput engine([](qel_detector &d) {
    d.nchannels = 1000;
    d.gain = 0.02;
  });
  const qel_detector &d = engine.detector();
  // Silicon: K-alpha (KL3, KL2) and K-beta (KM3) ratios rising linearly
  // with the incident energy, which the interpolation then gives exactly.
  EscapeRatiosPtr ratios = make_escape_ratios({14}, 191, 1.0, 0.1, 10, 0.1, 0.1);
  const int KL2 = 2, KL3 = 3, KM3 = 6;
  for (int i = 1; i <= 191; ++i) {
    const double E = 1.0 + 0.1 * (i - 1);
    fluo_ratio(*ratios, 1, KL3, i) = 0.002 * E;
    fluo_ratio(*ratios, 1, KL2, i) = 0.001 * E;
    fluo_ratio(*ratios, 1, KM3, i) = 0.0001 * E;
  }
  const std::size_t i = 500;  // centre 10.01 keV
  const double E_i = d.zero + d.gain * (i + 0.5);
  std::vector<double> W(1000, 0.0);
  W[i] = 1e5;
  qelvox_detector::apply_escape_peaks(W, settings_of(d), *ratios);

  double moved = 0.0;
  for (auto [slot, per_keV] : {std::pair{KL3, 0.002}, std::pair{KL2, 0.001}, std::pair{KM3, 0.0001}}) {
    EXPECT_LT(escape_channel(d, i, pht::LineEnergy(14, -slot)), i);
    moved += per_keV * E_i;
  }
  // KL2 and KL3 fall into the same channel at this gain.
  const std::size_t j_ka = escape_channel(d, i, pht::LineEnergy(14, -KL3));
  const std::size_t j_kb = escape_channel(d, i, pht::LineEnergy(14, -KM3));
  ASSERT_EQ(escape_channel(d, i, pht::LineEnergy(14, -KL2)), j_ka);
  ASSERT_NE(j_ka, j_kb);
  EXPECT_NEAR(W[j_ka], 1e5 * 0.003 * E_i, 1e-9);
  EXPECT_NEAR(W[j_kb], 1e5 * 0.0001 * E_i, 1e-9);
  EXPECT_NEAR(W[i], 1e5 * (1.0 - moved), 1e-9);
  EXPECT_NEAR(sum(W), 1e5, 1e-7);
}

TEST(DetectorEscapePeaks, ChannelBelowTheSiliconKEdgeLosesNothing) {
  EngineInput engine([](qel_detector &d) {
    d.nchannels = 200;
    d.gain = 0.02;
  });
  EscapeRatiosPtr ratios = make_escape_ratios({14}, 191, 1.0, 0.1, 10, 0.1, 0.1);
  for (int i = 1; i <= 191; ++i)
    for (int s = 1; s <= 29; ++s) fluo_ratio(*ratios, 1, s, i) = 0.01;
  std::vector<double> W(200, 0.0);
  W[85] = 1000.0;   // 1.71 keV, below the edge at 1.839 keV
  W[150] = 1000.0;  // 3.01 keV, above it
  qelvox_detector::apply_escape_peaks(W, settings_of(engine.detector()), *ratios);
  EXPECT_EQ(W[85], 1000.0);
  EXPECT_LT(W[150], 1000.0);
}

TEST(DetectorEscapePeaks, ComptonEscapeSpreadsOverLowerChannelsPerBinWidth) {
  EngineInput engine([](qel_detector &d) {
    d.nchannels = 400;
    d.gain = 0.05;
  });
  const qel_detector &d = engine.detector();
  // Escape of 1e-4 per 0.1 keV bin for every outgoing energy from 0.075 to
  // 11.975 keV (bin edges off the channel grid); no fluorescence escape.
  EscapeRatiosPtr ratios = make_escape_ratios({14}, 191, 1.0, 0.1, 120, 0.075, 0.1);
  for (int i = 1; i <= 191; ++i)
    for (int j = 1; j <= 120; ++j) compton_ratio(*ratios, i, j) = 1e-4;
  const std::size_t i = 300;  // 15.025 keV
  std::vector<double> W(400, 0.0);
  W[i] = 1e6;
  qelvox_detector::apply_escape_peaks(W, settings_of(d), *ratios);
  const double per_channel = 1e6 * 1e-4 * d.gain / 0.1;
  double moved = 0.0;
  for (std::size_t k = 0; k < i; ++k) {
    const double D = d.gain * static_cast<double>(i - k);  // energy carried away
    const double expected = (D >= 0.075 && D < 11.975) ? per_channel : 0.0;
    ASSERT_NEAR(W[k], expected, 1e-9) << k;
    moved += expected;
  }
  EXPECT_NEAR(W[i], 1e6 - moved, 1e-6);
  EXPECT_NEAR(sum(W), 1e6, 1e-6);
}

TEST(DetectorEscapePeaks, EscapePeakAppearsInTheConvolutedSpectrum) {
  EngineInput engine([](qel_detector &d) {
    d.nchannels = 1000;
    d.gain = 0.02;
  });
  const qel_detector &d = engine.detector();
  EscapeRatiosPtr ratios = make_escape_ratios({14}, 191, 1.0, 0.1, 10, 0.1, 0.1);
  for (int i = 1; i <= 191; ++i) fluo_ratio(*ratios, 1, 3, i) = 0.02;  // KL3 only
  qel_main_options options = plain_options();
  options.use_escape_peaks = 1;
  const std::vector<double> S = convolute(engine, line_at(d, 10.0, 1e6), options, ratios.get());
  const std::vector<double> without = convolute(engine, line_at(d, 10.0, 1e6), plain_options());
  const double escape = 10.0 + 0.5 * d.gain - pht::LineEnergy(14, -3);
  auto channel = [&d](double e) { return static_cast<std::size_t>((e - d.zero) / d.gain); };
  // The escape peak is a local maximum at its energy and holds the ratio.
  std::size_t top = channel(escape - 0.2);
  for (std::size_t c = channel(escape - 0.2); c <= channel(escape + 0.2); ++c)
    if (S[c] > S[top]) top = c;
  EXPECT_NEAR(static_cast<double>(top) * d.gain, escape, 2 * d.gain);
  // The response is linear: what the main peak, 2 % smaller, does not
  // explain is the escape peak with its own shelf and tail.
  double area = 0.0;
  for (std::size_t c = channel(1.0); c < channel(escape + 1.0); ++c) area += S[c] - 0.98 * without[c];
  EXPECT_NEAR(area, 0.02 * 1e6, 0.01 * 0.02 * 1e6);
}

// ---- Pile-up ---------------------------------------------------------------------

// Counts in the sum peak of a 10 keV line of n counts in the live time,
// after pile-up and resolution.
double sum_peak(double n, double pulse_width) {
  EngineInput engine([pulse_width](qel_detector &d) {
    d.nchannels = 1200;
    d.gain = 0.02;
    d.live_time = 1.0;
    d.pulse_width = pulse_width;
  });
  qel_main_options options = plain_options();
  options.use_sum_peaks = 1;
  const std::vector<double> S = convolute(engine, line_at(engine.detector(), 10.0, n), options);
  return sum(S, 950, 1050);  // around 20 keV
}

TEST(DetectorPileUp, SumPeakGrowsWithPulseWidthAndSquareOfCountRate) {
  // Pulses arrive at random: a gap shorter than the pulse width has the
  // probability p = 1 - exp(-rate * width), and a train of exactly two
  // pulses needs one such gap between two longer ones.
  auto expected = [](double n, double width) {
    const double p = -std::expm1(-n * width);
    return n * p * (1.0 - p) * (1.0 - p);
  };
  const double base = sum_peak(2e5, 5e-8);
  const double wider = sum_peak(2e5, 1e-7);
  const double faster = sum_peak(4e5, 5e-8);
  EXPECT_NEAR(base, expected(2e5, 5e-8), 0.1 * expected(2e5, 5e-8));
  EXPECT_NEAR(wider / base, 2.0, 0.2);
  EXPECT_NEAR(faster / base, 4.0, 0.4);
}

TEST(DetectorPileUpDeathTest, TrainsLongerThanHundredPulsesEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sum_peak(1e4, 1.0), testing::ExitedWithCode(1),
              "pulsetrain maximum reached\nAdjust pulsewidth value or\ndisable the pileup generation");
}

TEST(DetectorPileUp, SpectrumWithoutCountsIsLeftAlone) {
  std::vector<double> W(100, 0.0);
  detector_settings det{0, 1.0, 1e-5, 0.1, 0.0, 0.12, 0.1};
  EXPECT_FALSE(qelvox_detector::apply_pile_up(W, det));
  for (double value : W) EXPECT_EQ(value, 0.0);
}

// ---- Poisson noise ---------------------------------------------------------------

TEST(DetectorPoisson, LeavesSmallChannelsAndMakesWholeCounts) {
  std::vector<double> S = {0.0, 0.3, 1.0, 1.5, 7.2, 1e3, 5e9};
  qelvox_detector::rng_ptr rng = qelvox_main::make_mt19937(12345);
  testing::internal::CaptureStderr();
  qelvox_detector::apply_poisson_noise(S, rng.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Channel intensity too high for poisson distribution, ignoring...\n");
  EXPECT_EQ(S[0], 0.0);
  EXPECT_EQ(S[1], 0.3);
  EXPECT_EQ(S[2], 1.0);
  for (std::size_t c = 3; c < 6; ++c) EXPECT_EQ(S[c], std::round(S[c])) << c;
  EXPECT_EQ(S[6], 5e9);
}

TEST(DetectorPoisson, RunsDifferAndAverageToTheNoiselessSpectrum) {
  EngineInput engine([](qel_detector &d) {
    d.nchannels = 100;
    d.gain = 0.2;
  });
  std::vector<double> W(100, 20.0);
  W[50] += 1e4;
  const std::vector<double> noiseless = convolute(engine, W, plain_options());
  qel_main_options options = plain_options();
  options.use_poisson = 1;
  const int runs = 200;
  std::vector<double> mean(100, 0.0);
  std::vector<double> first;
  bool differ = false;
  for (int r = 0; r < runs; ++r) {
    const std::vector<double> S = convolute(engine, W, options);
    if (r == 0)
      first = S;
    else if (S != first)
      differ = true;
    for (std::size_t c = 0; c < S.size(); ++c) mean[c] += S[c] / runs;
  }
  EXPECT_TRUE(differ);
  for (std::size_t c = 0; c < mean.size(); ++c) {
    if (noiseless[c] <= 1.0) {
      EXPECT_EQ(mean[c], noiseless[c]) << c;
    } else {
      EXPECT_NEAR(mean[c], noiseless[c], 5.0 * std::sqrt(noiseless[c] / runs)) << c;
    }
  }
  EXPECT_NEAR(sum(mean), sum(noiseless), 5.0 * std::sqrt(sum(noiseless) / runs));
}

}  // namespace
