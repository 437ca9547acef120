// The pieces of forced detection that need no physics tables: the forced
// walk against the truncated exponential law, the path from a site to the
// detector, the tally rule and the fluorescence yield as a weight.

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "engine/forced_detection/forced_detection.h"
#include "engine/input/engine_input.h"
#include "engine/input/geometry.h"
#include "engine/transport/photon.h"
#include "support/test_engine.h"
#include "support/test_inputs.h"

using namespace qelvox_varred;
using namespace qelvox_aux;

namespace {

// A slab stack with its normal along the beam, so that depths are plain z.
QelInputPtr beam_normal_stack(const std::vector<TestLayer> &layers) {
  QelInputPtr input = qel_test_input(layers);
  input->geometry->n_sample_orientation[0] = 0.0;
  input->geometry->n_sample_orientation[1] = 0.0;
  input->geometry->n_sample_orientation[2] = 1.0;
  return input;
}

// A photon at z in layer `layer`, flying along +z, with given linear
// attenuation per layer (mus times density: densities are 1 here).
qelvox_main::qel_photon photon_at(const qelvox_aux::qel_input &input, double z, int layer,
                                  const std::vector<double> &mus) {
  qelvox_main::qel_photon photon;
  photon.coords = {0.0, 0.0, z};
  photon.dirv = {0.0, 0.0, 1.0};
  photon.elecv = {1.0, 0.0, 0.0};
  photon.energy = 20.0;
  photon.weight = 2.0;
  photon.current_layer = layer;
  photon.mus.resize({static_cast<long>(mus.size())});
  for (std::size_t i = 0; i < mus.size(); ++i) photon.mus(static_cast<long>(i) + 1) = mus[i];
  photon.history.resize({input.general.n_interactions_trajectory, 3});
  return photon;
}

// A run of these inputs, which need no physics tables.
qelvox_main::run_context context_of(const qelvox_aux::qel_input &input, bool escape_ratios = false,
                                    qelvox_main::qel_tallies *tallies = nullptr) {
  static const qelvox_aux::qel_hdf5 no_tables{};
  qel_main_options options{};
  options.use_variance_reduction = 1;
  options.escape_ratios_mode = escape_ratios ? 1 : 0;
  return {input, no_tables, options, qelvox_aux::qel_cascade_none, nullptr, nullptr, nullptr, nullptr, tallies};
}

}  // namespace

TEST(ForcedWalk, InteractsWhereTheTruncatedExponentialPutsIt) {
  QelInputPtr core = beam_normal_stack({{{26}, {1.0}, 1.0, 0.1}, {{8}, {1.0}, 1.0, 0.2}, {{29}, {1.0}, 1.0, 0.05}});
  EngineInput engine(core.get());
  const auto &input = engine.get();
  const std::vector<double> mus = {5.0, 1.0, 20.0};
  const double total = 5.0 * 0.1 + 1.0 * 0.2 + 20.0 * 0.05;
  const double p_interaction = -std::expm1(-total);
  const double front = input.composition.layers(1).z_coord_begin;
  for (double u : {0.0, 0.1, 0.5, 0.77, 0.999}) {
    auto photon = photon_at(input, front, 1, mus);
    ASSERT_TRUE(forced_walk(photon, context_of(input), u));
    EXPECT_TRUE(photon.inside);
    EXPECT_NEAR(photon.weight, 2.0 * p_interaction, 1e-12);
    // The optical depth up to the point is that of the drawn fraction.
    const double depth = photon.coords[2] - front;
    double tau = 0.0, layer_front = 0.0;
    int layer = 1;
    for (int i = 0; i < 3; ++i) {
      const double thickness = input.composition.layers(i + 1).thickness;
      tau += mus[i] * std::clamp(depth - layer_front, 0.0, thickness);
      if (depth > layer_front) layer = i + 1;
      layer_front += thickness;
    }
    EXPECT_NEAR(tau, -std::log1p(-u * p_interaction), 1e-12) << u;
    EXPECT_EQ(photon.current_layer, layer) << u;
  }
}

TEST(ForcedWalk, BackwardFromInsideALayer) {
  QelInputPtr core = beam_normal_stack({{{26}, {1.0}, 1.0, 0.1}, {{8}, {1.0}, 1.0, 0.2}});
  EngineInput engine(core.get());
  const auto &input = engine.get();
  const double front = input.composition.layers(1).z_coord_begin;
  auto photon = photon_at(input, front + 0.2, 2, {3.0, 2.0});
  photon.dirv = {0.0, 0.0, -1.0};
  const double total = 2.0 * 0.1 + 3.0 * 0.1;
  ASSERT_TRUE(forced_walk(photon, context_of(input, true), 0.9));
  EXPECT_NEAR(photon.weight, 2.0 * -std::expm1(-total), 1e-12);
  EXPECT_EQ(photon.weight_escape, photon.weight);
  EXPECT_EQ(photon.current_layer, 1);
  const double tau = 2.0 * 0.1 + 3.0 * (front + 0.1 - photon.coords[2]);
  EXPECT_NEAR(tau, -std::log1p(-0.9 * -std::expm1(-total)), 1e-12);
}

TEST(ForcedWalk, EndsThePhotonNotTheProcess) {
  QelInputPtr core = beam_normal_stack({{{26}, {1.0}, 1.0, 0.1}});
  EngineInput engine(core.get());
  const auto &input = engine.get();
  // On the back face, leaving: no material ahead.
  auto leaving = photon_at(input, input.composition.layers(1).z_coord_end, 1, {5.0});
  EXPECT_FALSE(forced_walk(leaving, context_of(input), 0.5));
  EXPECT_EQ(leaving.weight, 0.0);
  // At the largest order it does not move again.
  auto last = photon_at(input, input.composition.layers(1).z_coord_begin, 1, {5.0});
  last.n_interactions = input.general.n_interactions_trajectory;
  const vec3 before = last.coords;
  EXPECT_FALSE(forced_walk(last, context_of(input), 0.5));
  EXPECT_EQ(last.coords, before);
  EXPECT_EQ(last.weight, 2.0);
}

TEST(DetectorPath, RunsFromTheSiteToTheWindowThroughTheLayersItCrosses) {
  // Default geometry: sample normal (0, -1, 1)/sqrt 2, window at (0, 1, 100)
  // facing -y. A site inside the second layer of two.
  QelInputPtr core = qel_test_input({{{26}, {1.0}, 1.0, 0.01}, {{8}, {1.0}, 1.0, 0.02}});
  EngineInput engine(core.get());
  const auto &input = engine.get();
  const auto &l2 = input.composition.layers(2);
  qelvox_main::qel_photon photon = photon_at(input, 0.5 * (l2.z_coord_begin + l2.z_coord_end), 2, {1.0, 1.0});
  auto rng = make_rng(9);
  for (int n = 0; n < 50; ++n) {
    detector_path path;
    ASSERT_TRUE(qel_detector_path(photon, input, rng.get(), path));
    // Towards the window: on the sample's front side, across the disc.
    const vec3 &w = path.direction;
    EXPECT_NEAR(qelvox_aux::norm(w), 1.0, 1e-12);
    const double t = (input.geometry.p_detector_window[1] - photon.coords[1]) / w[1];
    const vec3 hit = photon.coords + t * w;
    EXPECT_LE(qelvox_aux::norm(hit - input.geometry.p_detector_window), input.detector.detector_radius + 1e-12);
    EXPECT_NEAR(path.theta(), std::acos(qelvox_aux::dot(w, photon.dirv)), 1e-12);
    EXPECT_EQ(path.step, -1);
    EXPECT_EQ(path.first_layer, 2);
    EXPECT_EQ(path.last_layer, 1);
    // Path lengths: up to layer 2's front face, then all of layer 1.
    const vec3 &normal = input.geometry.n_sample_orientation;
    const double to_front2 = (l2.z_coord_begin - photon.coords[2]) * normal[2] / qelvox_aux::dot(w, normal);
    const double through1 = input.composition.layers(1).thickness / -qelvox_aux::dot(w, normal);
    EXPECT_NEAR(path.distances(2), to_front2, 1e-12);
    EXPECT_NEAR(path.distances(1), through1, 1e-12);
    EXPECT_NEAR(path.transmission([](int j) { return j == 1 ? 3.0 : 5.0; }),
                std::exp(-3.0 * through1 - 5.0 * to_front2), 1e-12);
  }
  // Behind the detector face nothing is seen.
  photon.coords = {0.0, 2.0, 100.0};
  detector_path path;
  EXPECT_FALSE(qel_detector_path(photon, input, rng.get(), path));
}

TEST(DetectorPath, ADirectionStraightAtTheDetectorHasAnAzimuth) {
  QelInputPtr core = qel_test_input({{{26}, {1.0}, 1.0, 0.01}});
  // A point-like window: the path ends at its centre.
  core->geometry->area_detector = 0.0;
  EngineInput engine(core.get());
  const auto &input = engine.get();
  auto photon = photon_at(input, 100.0, 1, {1.0});
  photon.coords = {0.0, 0.0, 100.0};
  photon.dirv = {0.0, 1.0, 0.0};  // exactly at the window centre (0, 1, 100)
  photon.elecv = {1.0, 0.0, 0.0};
  auto rng = make_rng(2);
  detector_path path;
  ASSERT_TRUE(qel_detector_path(photon, input, rng.get(), path));
  EXPECT_EQ(path.theta(), 0.0);
  EXPECT_EQ(path.phi(), 0.0);
}

TEST(ForcedDetectionTally, OrdersChannelsAndTheHistory) {
  QelInputPtr core = qel_test_input({{{26}, {1.0}}});
  core->general->n_interactions_trajectory = 4;
  core->detector->nchannels = 100;
  core->detector->gain = 0.1;
  core->detector->zero = 0.05;
  EngineInput engine(core.get());
  const auto &input = engine.get();
  qelvox_main::qel_tallies tallies;
  qelvox_aux::Array3D<double> &history = tallies.var_red_history;
  qelvox_aux::Array2D<double> &channels = tallies.spectrum;
  history.resize({4, 385, 100});
  channels.resize({100, 5}, {0, 0});
  const qelvox_main::run_context run = context_of(input, false, &tallies);
  auto photon = photon_at(input, 100.0, 1, {1.0});
  photon.n_interactions = 2;
  tally_contribution(photon, run, 26, 3, 6.4, 1.5, 0.5);  // channel (6.4 - 0.05) / 0.1 = 63.5 -> 63
  EXPECT_EQ(history(2, 3, 26), 0.75);
  EXPECT_EQ(history(1, 3, 26), 0.0);
  for (int k = 0; k <= 4; ++k) EXPECT_EQ(channels(63, k), k >= 2 ? 1.5 : 0.0) << k;
  // Below 1 keV and beyond the last channel: the history only.
  tally_contribution(photon, run, 26, 384, 0.9, 1.0);
  tally_contribution(photon, run, 26, 385, 10.05, 1.0);
  EXPECT_EQ(history(2, 384, 26), 1.0);
  EXPECT_EQ(history(2, 385, 26), 1.0);
  double sum = 0.0;
  for (double v : channels.flat()) sum += v;
  EXPECT_EQ(sum, 1.5 * 3);
}

TEST(ForcedDetectionYield, WeighsInsteadOfDeciding) {
  qelvox_aux::qel_hdf5_z element;
  element.fluoryieldscorr.resize({9}, {0});
  element.fluoryieldscorr(0) = 0.35;
  element.fluoryieldscorr(3) = 0.02;
  qelvox_main::qel_photon photon;
  photon.weight = 4.0;
  photon.weight_escape = 8.0;
  auto rng = make_rng(1);
  auto twin = make_rng(1);
  const qelvox_aux::qel_input no_input{};
  fluorescence_yield_weight(photon, context_of(no_input), rng.get(), 0, element);
  EXPECT_EQ(photon.weight, 4.0 * 0.35);
  EXPECT_EQ(photon.weight_escape, 8.0);
  fluorescence_yield_weight(photon, context_of(no_input, true), rng.get(), 3, element);
  EXPECT_EQ(photon.weight_escape, 8.0 * 0.02);
  // One deviate per call, as the random decision takes.
  gsl_rng_uniform(twin.get());
  gsl_rng_uniform(twin.get());
  EXPECT_EQ(gsl_rng_uniform(rng.get()), gsl_rng_uniform(twin.get()));
}
