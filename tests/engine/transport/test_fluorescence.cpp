// Photoabsorption, fluorescence and cascades: emission probabilities per
// absorbed photon against yields and rates, the primary fluorescence of a
// thin foil and the line ratio of a thick target against the analytic
// intensities, and the cascade and M-line switches.

#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <cmath>

#include "common/random_stream.h"
#include "engine/engine_test_support.h"
#include "engine/transport/fluorescence.h"
#include "engine/transport/photon.h"
#include "qel_pht.h"

namespace {

using namespace engine_test;
using qelvox_main::qel_photon;

constexpr int K_shell = 0;

bool is_L_line(int code) { return code <= -30 && code >= -113; }

// Probability that a photon absorbed at energy E ionises `shell`.
double shell_share(int Z, int shell, double energy) {
  return pht::CS_Photo_Partial(Z, shell, energy) / pht::CS_Photo_Total(Z, energy);
}

// Probability of each of a list of alternatives chosen by cumulative rates
// against one deviate: rates beyond a cumulative 1 are cut.
double cut_share(double before, double rate) {
  return std::clamp(before + rate, 0.0, 1.0) - std::clamp(before, 0.0, 1.0);
}

// L-line photons emitted per absorbed photon when the K vacancies' cascades
// are followed, radiative: K -> Lx by a K line, then Lx decays
// radiatively (its yield including what Coster-Kronig transitions pass on).
double radiative_cascade_L_photons(int Z) {
  double sum = 0.0, before = 0.0;
  for (int line = -1; line >= -29; --line) {
    const double p = cut_share(before, pht::RadRate(Z, line));
    before += pht::RadRate(Z, line);
    if (line >= -3) sum += p * corrected_yield(Z, -line);  // KL1, KL2, KL3
  }
  return pht::FluorYield(Z, K_shell) * sum;
}

// The same for the non-radiative decay: the two vacancies of each K Auger
// transition that lie in the L shell decay radiatively.
double auger_cascade_L_photons(int Z) {
  double sum = 0.0, before = 0.0;
  for (int code = 0; code <= 239; ++code) {
    const double rate = pht::AugerRate(Z, code);
    const double p = cut_share(before, rate);
    before += rate;
    for (int vacancy : {1 + code / 30, 1 + code % 30})
      if (vacancy >= 1 && vacancy <= 3) sum += p * corrected_yield(Z, vacancy);
  }
  return (1.0 - pht::FluorYield(Z, K_shell)) * sum;
}

// L-line photons of the L vacancies made by the absorption itself.
double primary_L_photons(int Z, double energy) {
  double sum = 0.0;
  for (int shell = 1; shell <= 3; ++shell) sum += shell_share(Z, shell, energy) * corrected_yield(Z, shell);
  return sum;
}

struct emission_tally {
  double mean_L = 0.0;     // L-line photons per absorbed photon, parent and offspring
  double sigma_L = 0.0;    // its standard error
  double kl3_share = 0.0;  // share of absorbed photons re-emitted as KL3
  int n = 0;
  int offspring = 0;
  int m_lines = 0;  // lines beyond the L lines, from parent or offspring
  bool cascades_spent = true;
};

// Photoabsorption of n photons of energy E in a lead layer, with the
// given options.
emission_tally absorb(const engine_case &lead, double energy, qel_main_options options, int n) {
  emission_tally t;
  t.n = n;
  auto rng = qelvox_main::make_mt19937(31337);
  const qelvox_main::run_context run{lead.input(), lead.tables(), options};
  double sum = 0.0, sum2 = 0.0;
  int kl3 = 0;
  for (int i = 0; i < n; ++i) {
    qel_photon photon = photon_in_sample(lead, energy);
    photon.last_interaction = qelvox_aux::photoelectric_interaction;
    qelvox_main::qel_simulate_photon_fluorescence(photon, run, rng.get());
    int L = 0;
    const int parent_code = photon.energy > 0.0 ? photon.history(1, 1) : 0;
    if (is_L_line(parent_code)) ++L;
    if (parent_code == -3) ++kl3;
    if (parent_code < -113) ++t.m_lines;
    if (photon.offspring) {
      ++t.offspring;
      const int code = photon.offspring->history(1, 1);
      if (is_L_line(code)) ++L;
      if (code < -113) ++t.m_lines;
      // The photon a cascade emitted starts none of its own.
      if (!photon.offspring->cascade_spent) t.cascades_spent = false;
    }
    sum += L;
    sum2 += L * L;
  }
  t.mean_L = sum / n;
  t.sigma_L = std::sqrt((sum2 / n - t.mean_L * t.mean_L) / n);
  t.kl3_share = static_cast<double>(kl3) / n;
  return t;
}

class LeadAbsorption : public ::testing::Test {
 protected:
  void SetUp() override {
    input_.set_sample({element_layer(82, 11.35, 0.01)});
    lead_ = std::make_unique<engine_case>(input_.get(), plain_options());
  }
  static qel_main_options options(bool radiative, bool auger, bool m_lines = true) {
    qel_main_options o = plain_options();
    o.use_cascade_radiative = radiative;
    o.use_cascade_auger = auger;
    o.use_M_lines = m_lines;
    return o;
  }
  static constexpr double energy_ = 100.0;  // above lead's K edge (88 keV)
  static constexpr int n_ = 60000;
  test_input input_;
  std::unique_ptr<engine_case> lead_;
};

TEST_F(LeadAbsorption, WithoutCascadesEmitsThePrimaryLinesOnly) {
  const emission_tally t = absorb(*lead_, energy_, options(false, false), n_);
  EXPECT_EQ(t.offspring, 0);
  const double kl3 = shell_share(82, K_shell, energy_) * pht::FluorYield(82, K_shell) * pht::RadRate(82, -3);
  EXPECT_NEAR(t.kl3_share, kl3, 4.0 * std::sqrt(kl3 * (1.0 - kl3) / n_));
  EXPECT_NEAR(t.mean_L, primary_L_photons(82, energy_), 4.0 * t.sigma_L);
}

TEST_F(LeadAbsorption, RadiativeCascadeAddsTheLLinesOfKVacancies) {
  const emission_tally t = absorb(*lead_, energy_, options(true, false), n_);
  const double expected =
      primary_L_photons(82, energy_) + shell_share(82, K_shell, energy_) * radiative_cascade_L_photons(82);
  EXPECT_NEAR(t.mean_L, expected, 4.0 * t.sigma_L);
  EXPECT_GT(t.offspring, 0);
  EXPECT_TRUE(t.cascades_spent);
}

TEST_F(LeadAbsorption, NonRadiativeCascadeAddsTheLLinesOfAugerVacancies) {
  const emission_tally t = absorb(*lead_, energy_, options(false, true), n_);
  const double expected =
      primary_L_photons(82, energy_) + shell_share(82, K_shell, energy_) * auger_cascade_L_photons(82);
  EXPECT_NEAR(t.mean_L, expected, 4.0 * t.sigma_L);
  EXPECT_TRUE(t.cascades_spent);
}

TEST_F(LeadAbsorption, WithoutMLinesNoMShellEmits) {
  const emission_tally with_m = absorb(*lead_, energy_, options(true, true, true), 20000);
  const emission_tally without_m = absorb(*lead_, energy_, options(true, true, false), 20000);
  EXPECT_GT(with_m.m_lines, 0);
  EXPECT_EQ(without_m.m_lines, 0);
}

// Below lead's K edge every absorption leaves an L or M vacancy. Per
// absorbed photon, the lines of each L subshell must follow the vacancies
// that subshell ends up with after the Coster-Kronig transitions, times its
// own fluorescence yield: L1 s1 w1, L2 (s2 + f12 s1) w2, L3 (s3 + f23 s2 +
// (f13 + f12 f23) s1) w3 (s the shell shares of the absorption). This is
// what forced detection counts; a transition drawn with the bare f after
// the radiative decision had been taken with L1's corrected yield gave 7 %
// fewer L1 lines and 2 % more L3 lines.
TEST_F(LeadAbsorption, LSubshellLinesFollowCosterKronigAndTheirOwnYields) {
  constexpr double energy = 20.0;
  constexpr int n = 300000;
  auto rng = qelvox_main::make_mt19937(4242);
  const qelvox_main::run_context run{lead_->input(), lead_->tables(), options(false, false)};
  std::array<int, 4> emitted{};  // by L subshell 1..3
  for (int i = 0; i < n; ++i) {
    qel_photon photon = photon_in_sample(*lead_, energy);
    photon.last_interaction = qelvox_aux::photoelectric_interaction;
    qelvox_main::qel_simulate_photon_fluorescence(photon, run, rng.get());
    if (photon.energy <= 0.0) continue;
    const int code = photon.history(1, 1);
    if (code <= -30 && code >= -58)
      ++emitted[1];
    else if (code <= -59 && code >= -85)
      ++emitted[2];
    else if (code <= -86 && code >= -113)
      ++emitted[3];
  }
  auto f = [](int t) { return pht::CosKronTransProb(82, t); };
  const double s1 = shell_share(82, 1, energy), s2 = shell_share(82, 2, energy), s3 = shell_share(82, 3, energy);
  const std::array<double, 4> expected{0.0, s1 * pht::FluorYield(82, 1), (s2 + f(1) * s1) * pht::FluorYield(82, 2),
                                       (s3 + f(4) * s2 + (f(2) + f(1) * f(4)) * s1) * pht::FluorYield(82, 3)};
  for (int shell = 1; shell <= 3; ++shell) {
    const double share = static_cast<double>(emitted[shell]) / n;
    EXPECT_NEAR(share, expected[shell], 4.0 * std::sqrt(expected[shell] * (1.0 - expected[shell]) / n))
        << "L" << shell << " lines";
  }
}

// A thin copper foil under 20 keV photons: the K-alpha and K-beta counts
// of photons detected after their first interaction are the analytic
// primary fluorescence: K-shell absorption share, yield and radiative rate,
// attenuation of the beam and of the line, solid angle of the detector.
TEST(PrimaryFluorescence, ThinFoilLinesMatchTheAnalyticIntensity) {
  const int Z = 29;
  const double energy = 20.0, intensity = 1e9;
  test_input input;
  input.set_sample({element_layer(Z, 8.96, 10e-4)});
  input.set_reflection_detector(1.0, 1.0);
  input.set_line(energy, 0.5 * intensity, 0.5 * intensity);
  const int n_photons = 240000;
  input.general().n_photons_line = n_photons;
  input.general().n_interactions_trajectory = 1;
  engine_case c(input.get(), plain_options());
  const auto result = c.simulate(plain_options(4), seeds(4));

  const double absorbed_in_K = pht::CS_Photo_Partial(Z, K_shell, energy) / mu_total(Z, energy);
  const double weight = intensity / n_photons;
  const struct {
    const char *name;
    std::vector<int> lines;
  } groups[] = {{"K-alpha", {-2, -3}}, {"K-beta", {-5, -6}}};
  for (const auto &g : groups) {
    SCOPED_TRACE(g.name);
    double expected = 0.0, observed = 0.0;
    for (int line : g.lines) {
      const double emission = absorbed_in_K * pht::FluorYield(Z, K_shell) * pht::RadRate(Z, line);
      const double mu_line = mu_total(Z, pht::LineEnergy(Z, line));
      expected += intensity * emission * primary_geometry_factor(c.input(), mu_total(Z, energy), mu_line);
      observed += history(result.brute_history, 1, Z, -line, 1);
    }
    const double sigma = std::sqrt(weight * expected);
    EXPECT_NEAR(observed, expected, 3.0 * sigma);
  }
}

// A thick silver target: K-beta over K-alpha follows the radiative rates
// weighted by each line's escape from the depth where it was made.
TEST(PrimaryFluorescence, ThickTargetLineRatioFollowsRatesAndSelfAbsorption) {
  const int Z = 47;
  const double energy = 60.0, intensity = 1e9;
  test_input input;
  input.set_sample({element_layer(Z, 10.5, 0.1)});
  input.set_reflection_detector(1.0, 1.0);
  input.set_line(energy, intensity, 0.0);
  const int n_photons = 240000;
  input.general().n_photons_line = n_photons;
  input.general().n_interactions_trajectory = 1;
  engine_case c(input.get(), plain_options());
  const auto result = c.simulate(plain_options(4), seeds(4, 99));

  auto group = [&](std::initializer_list<int> lines, double &observed, double &expected, double &naive) {
    observed = expected = naive = 0.0;
    for (int line : lines) {
      const double mu_line = mu_total(Z, pht::LineEnergy(Z, line));
      expected += pht::RadRate(Z, line) * primary_geometry_factor(c.input(), mu_total(Z, energy), mu_line);
      naive += pht::RadRate(Z, line);
      observed += history(result.brute_history, 1, Z, -line, 1);
    }
  };
  double alpha, alpha_expected, alpha_naive, beta, beta_expected, beta_naive;
  group({-2, -3}, alpha, alpha_expected, alpha_naive);
  group({-5, -6}, beta, beta_expected, beta_naive);
  const double weight = intensity / n_photons;
  const double ratio = beta / alpha;
  const double sigma = ratio * std::sqrt(weight / beta + weight / alpha);
  EXPECT_NEAR(ratio, beta_expected / alpha_expected, 3.0 * sigma);
  // The self-absorption is what the test sees: the rates alone are off.
  EXPECT_GT(std::fabs(beta_naive / alpha_naive - beta_expected / alpha_expected), 3.0 * sigma);
}

}  // namespace
