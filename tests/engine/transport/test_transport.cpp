// Photon transport through the layer stack: the first-layer shift, the
// walk to the next interaction point, leaving the sample, reaching the
// detector, and transmission without interaction.

#include <gtest/gtest.h>

#include <cmath>

#include "common/random_stream.h"
#include "engine/engine_test_support.h"
#include "engine/transport/photon.h"
#include "engine/transport/transport.h"
#include "qel_pht.h"

namespace {

using namespace engine_test;
using qelvox_aux::vec3;
using qelvox_main::qel_photon;

vec3 unit(vec3 v) {
  qelvox_aux::normalize_vector(v);
  return v;
}

// Iron on copper in the default 45 degree geometry; with no interaction
// allowed the transport stops at the first interaction point, which is
// what the walk tests look at.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_.set_sample({element_layer(26, 7.874, 0.002), element_layer(29, 8.96, 0.003)});
    input_.general().n_interactions_trajectory = 0;
    case_ = std::make_unique<engine_case>(input_.get(), plain_options());
  }
  qel_photon source_photon(vec3 direction) const {
    qel_photon photon = photon_in_sample(*case_, 20.0);
    photon.coords = {0.0, 0.0, 0.0};
    photon.dirv = unit(direction);
    photon.current_layer = 0;
    photon.n_interactions = 0;
    return photon;
  }
  qelvox_main::run_context run() const { return {case_->input(), case_->tables(), plain_options()}; }
  test_input input_;
  std::unique_ptr<engine_case> case_;
};

TEST_F(WalkTest, SourcePhotonsAreShiftedOntoTheFrontFaceOnlyWhenTheyMoveTowardsIt) {
  const auto &input = case_->input();
  const double front = input.composition.layers(1).z_coord_begin;
  struct shift_case {
    const char *what;
    vec3 direction;
    bool enters;
  };
  const shift_case cases[] = {
      {"along the beam", {0.0, 0.0, 1.0}, true},
      {"diverging, still towards the sample", {0.0, -0.3, 1.0}, true},
      {"forward along z but away from the tilted sample", {0.0, 0.9, 0.436}, false},
      {"parallel to the front face", {0.0, 1.0, 1.0}, false},
      {"backwards", {0.0, 0.2, -1.0}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    qel_photon photon = source_photon(c.direction);
    const bool entered = qelvox_main::qel_photon_shift_first_layer(photon, input.composition, input.geometry);
    EXPECT_EQ(entered, c.enters);
    if (c.enters) {
      EXPECT_EQ(photon.current_layer, 1);
      // On the front face plane.
      const vec3 offset = photon.coords - vec3{0.0, 0.0, front};
      EXPECT_NEAR(qelvox_aux::dot(offset, input.geometry.n_sample_orientation), 0.0, 1e-12);
      EXPECT_GT(photon.coords[2], 0.0);
    } else {
      EXPECT_EQ(photon.current_layer, 0);
      EXPECT_EQ(photon.coords, (vec3{0.0, 0.0, 0.0}));  // not moved behind its back
    }
  }
}

TEST_F(WalkTest, PhotonsAtOrBehindTheFrontFaceKeepTheirPositionAndGetTheirLayer) {
  const auto &input = case_->input();
  const auto &layers = input.composition.layers;
  const double inside_second = 0.5 * (layers(2).z_coord_begin + layers(2).z_coord_end);
  for (auto [z, layer] : {std::pair{layers(1).z_coord_begin, 1}, std::pair{inside_second, 2}}) {
    qel_photon photon = source_photon({0.0, 0.0, 1.0});
    photon.coords = {0.0, 0.0, z};
    ASSERT_TRUE(qelvox_main::qel_photon_shift_first_layer(photon, input.composition, input.geometry));
    EXPECT_EQ(photon.current_layer, layer);
    EXPECT_EQ(photon.coords[2], z);
  }
}

TEST_F(WalkTest, PhotonsBelowOneKeVEndAtOnceAndOneKeVIsTransported) {
  auto rng = qelvox_main::make_mt19937(3);
  qel_photon below = photon_in_sample(*case_, 0.999);
  const vec3 start = below.coords;
  EXPECT_EQ(qelvox_main::qel_simulate_photon(below, run(), rng.get()), 1);
  EXPECT_EQ(below.coords, start);
  EXPECT_FALSE(below.inside);

  qel_photon at_threshold = photon_in_sample(*case_, 1.0);
  EXPECT_EQ(qelvox_main::qel_simulate_photon(at_threshold, run(), rng.get()), 1);
  EXPECT_TRUE(at_threshold.inside);  // walked to an interaction point
}

TEST_F(WalkTest, ZeroDeviateInteractsWhereThePhotonStands) {
  auto rng = scripted_rng({0.0});
  qel_photon photon = photon_in_sample(*case_, 20.0);
  photon.n_interactions = 0;
  const vec3 start = photon.coords;
  qelvox_main::qel_simulate_photon(photon, run(), rng.get());
  EXPECT_TRUE(photon.inside);
  EXPECT_EQ(photon.current_layer, 1);
  EXPECT_EQ(photon.coords, start);
}

TEST_F(WalkTest, BackwardPhotonLeavesThroughTheFrontFace) {
  auto rng = scripted_rng({1.0 - 1e-15});
  qel_photon photon = photon_in_sample(*case_, 20.0);
  photon.n_interactions = 0;
  photon.coords = {0.0, 0.0, case_->input().composition.layers(1).z_coord_begin + 1e-4};
  photon.dirv = {0.0, 0.0, -1.0};
  qelvox_main::qel_simulate_photon(photon, run(), rng.get());
  EXPECT_FALSE(photon.inside);
  EXPECT_FALSE(photon.detector_hit);  // flies back towards the source
  const vec3 offset = photon.coords - vec3{0.0, 0.0, case_->input().composition.layers(1).z_coord_begin};
  EXPECT_NEAR(qelvox_aux::dot(offset, case_->input().geometry.n_sample_orientation), 0.0, 1e-12);
}

// Where the first interaction happens follows the attenuation of each
// layer: interacting in layer 1, in layer 2, or leaving the stack.
TEST_F(WalkTest, InteractionLayersFollowTheAttenuationOfTheStack) {
  const auto &input = case_->input();
  const double energy = 20.0;
  const double path_scale = 1.0 / input.geometry.n_sample_orientation[2];  // beam path per thickness
  const double t1 = std::exp(-mu_total(26, energy) * 7.874 * 0.002 * path_scale);
  const double t2 = std::exp(-mu_total(29, energy) * 8.96 * 0.003 * path_scale);
  const double expected[3] = {1.0 - t1, t1 * (1.0 - t2), t1 * t2};

  const int n = 40000;
  int observed[3] = {0, 0, 0};
  double depth_sum = 0.0;
  int depth_count = 0;
  auto rng = qelvox_main::make_mt19937(11);
  for (int i = 0; i < n; ++i) {
    qel_photon photon = photon_in_sample(*case_, energy);
    photon.n_interactions = 0;
    qelvox_main::qel_simulate_photon(photon, run(), rng.get());
    const int outcome = photon.inside ? photon.current_layer - 1 : 2;
    ++observed[outcome];
    if (outcome == 0) {
      depth_sum += photon.coords[2] - input.composition.layers(1).z_coord_begin;
      ++depth_count;
    }
  }
  double chi2 = 0.0;
  for (int k = 0; k < 3; ++k) chi2 += std::pow(observed[k] - n * expected[k], 2) / (n * expected[k]);
  EXPECT_GT(chi_square_q(chi2, 2), 1e-3) << "chi2 " << chi2 << " observed " << observed[0] << " " << observed[1] << " "
                                         << observed[2];

  // Mean path along z of the interactions in layer 1: the exponential law
  // truncated to the layer.
  const double a = mu_total(26, energy) * 7.874;  // per cm along the beam, times the path scale below
  const double L = 0.002 * path_scale;            // layer extent along the beam
  const double mean_path = 1.0 / a - L * t1 / (1.0 - t1);
  const double variance_bound = L * L / 12.0 + 1e-12;  // at most that of a uniform law on the layer
  EXPECT_NEAR(depth_sum / depth_count, mean_path, 4.0 * std::sqrt(variance_bound / depth_count));
}

TEST_F(WalkTest, EscapingPhotonsHitTheDetectorOnlyWhenAimedAtItsWindow) {
  const auto &input = case_->input();
  qel_photon photon = photon_in_sample(*case_, 20.0);
  const vec3 window = input.geometry.p_detector_window;
  photon.dirv = unit(window - photon.coords);
  EXPECT_TRUE(qelvox_main::qel_check_photon_detector_hit(photon, input));
  const double radius = input.detector.detector_radius;
  photon.dirv = unit(window + vec3{1.2 * radius, 0.0, 0.0} - photon.coords);
  EXPECT_FALSE(qelvox_main::qel_check_photon_detector_hit(photon, input));
  photon.dirv = unit(photon.coords - window);
  EXPECT_FALSE(qelvox_main::qel_check_photon_detector_hit(photon, input));
}

// Photons that cross a foil without interacting: the order-0 spectrum
// holds exactly the transmitted beam, exp(-mu rho t) of it, mu the total
// cross section of the atomic-data library.
TEST(Transmission, UninteractedPhotonsFollowBeerLambert) {
  struct foil {
    int Z;
    double density, thickness, energy;
  };
  const foil foils[] = {{13, 2.699, 0.01, 10.0}, {29, 8.96, 0.002, 20.0}, {82, 11.35, 0.002, 50.0}};
  for (const foil &f : foils) {
    SCOPED_TRACE(testing::Message() << "Z " << f.Z << " at " << f.energy << " keV");
    test_input input;
    input.set_sample({element_layer(f.Z, f.density, f.thickness)});
    input.set_transmission_geometry(10.0, 1.0);
    input.set_line(f.energy, 1e6, 1e6);
    const int n_photons = 16000;
    input.general().n_photons_line = n_photons;
    input.general().n_interactions_trajectory = 1;
    input.detector().gain = 0.05;  // channels up to 102 keV
    engine_case c(input.get(), plain_options());
    const auto result = c.simulate(plain_options(), seeds(2));

    const double intensity = 2e6;  // photons/s, live time 1 s
    const double transmitted = spectrum_sum(result.channels, input.detector().nchannels, input.detector().gain,
                                            input.detector().zero, 0, f.energy - 0.05, f.energy + 0.05);
    const double t = std::exp(-mu_total(f.Z, f.energy) * f.density * f.thickness);
    const double weight = intensity / n_photons;
    const double sigma = weight * std::sqrt(n_photons * t * (1.0 - t));
    EXPECT_NEAR(transmitted, intensity * t, 3.5 * sigma) << "transmission " << t;
    // Row 0 holds nothing else.
    const double row0 = spectrum_sum(result.channels, input.detector().nchannels, input.detector().gain,
                                     input.detector().zero, 0, -1.0, 1e9);
    EXPECT_DOUBLE_EQ(row0, transmitted);
  }
}

}  // namespace
