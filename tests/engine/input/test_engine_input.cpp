// The engine's mirror of an input and its geometry helpers, against
// hand-computed cases.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/input/engine_input.h"
#include "engine/input/geometry.h"
#include "qel_pht.h"
#include "support/test_inputs.h"

using namespace qelvox_aux;

namespace {

// The engine record of a core input, released with qel_free_input_F.
struct EngineInput {
  // qel_input_C2F fills the handle from the core input, and the record keeps referring to that
  // input. The tests therefore declare the input first, so that it is destroyed after this object.
  qel_inputFPtr handle = nullptr;
  explicit EngineInput(::qel_input *input) { qel_input_C2F(input, &handle); }
  ~EngineInput() { qel_free_input_F(&handle); }
  // The reference is valid only while this object lives, as the destructor releases the record.
  qelvox_aux::qel_input &get() { return *from_handle(handle); }
};

void expect_vec(const vec3 &got, const vec3 &want, double tolerance = 1e-12) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
}

TEST(EngineInput, WeightsAreRenormalisedEverywhere) {
  // The first layer's weights sum to 0.4, so each 0.2 must become 0.2 / 0.4 = 0.5.
  QelInputPtr input = qel_test_input({{{26, 29}, {0.2, 0.2}}, {{8}, {1.0}}});
  input->absorbers->det_layers[0].weight[0] = 0.5;
  // A weight above 1 is scaled down as well: the single 2.0 becomes 1.0, just as the absorber's
  // 0.5 is raised to 1.0.
  input->detector->crystal_layers[0].weight[0] = 2.0;
  EngineInput engine(input.get());
  const auto &layers = engine.get().composition.layers;
  // The engine's arrays count from 1, so layers(1).weight(1) mirrors entry 0 of the core input's
  // first layer.
  EXPECT_DOUBLE_EQ(layers(1).weight(1), 0.5);
  EXPECT_DOUBLE_EQ(layers(1).weight(2), 0.5);
  EXPECT_DOUBLE_EQ(layers(2).weight(1), 1.0);
  EXPECT_DOUBLE_EQ(engine.get().absorbers.det_layers(1).weight(1), 1.0);
  EXPECT_DOUBLE_EQ(engine.get().detector.crystal_layers(1).weight(1), 1.0);
  EXPECT_EQ(layers(1).Z(2), 29);
  ::qel_input *back = nullptr;
  // The way back yields the very pointer the record was made from, not a new copy, so there is
  // nothing more to free.
  qel_input_F2C(engine.handle, &back);
  EXPECT_EQ(back, input.get());
}

TEST(EngineInput, DefaultGeometry) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.9, 0.1}});
  EngineInput engine(input.get());
  // Conversion alone does not give the geometry checked below. qel_init_input derives it and
  // returns 1 on success.
  ASSERT_EQ(qel_init_input(&engine.handle), 1);
  const auto &det = engine.get().detector;
  // The radius of a circular detector of area 0.3, about 0.309.
  const double radius = std::sqrt(0.3 / std::numbers::pi);
  EXPECT_NEAR(det.detector_radius, radius, 1e-15);
  EXPECT_FALSE(det.collimator_present);
  // The three axes form a right-handed frame: new_x cross new_y, (0, -1, 0) x (0, 0, -1), gives
  // new_z = (1, 0, 0).
  expect_vec(det.n_detector_orientation_new_x, {0.0, -1.0, 0.0});
  expect_vec(det.n_detector_orientation_new_y, {0.0, 0.0, -1.0});
  expect_vec(det.n_detector_orientation_new_z, {1.0, 0.0, 0.0});
  // D = 1 cm from the window (0, 1, 100) to (0, 0, 100).
  EXPECT_NEAR(det.detector_solid_angle, 2.0 * std::numbers::pi * (1.0 - std::cos(std::atan(radius))), 1e-15);
  // The sample normal stands at 45 degrees to z, so the path along z is the thickness over cos 45:
  // 0.1 becomes about 0.1414.
  EXPECT_NEAR(engine.get().composition.layers(1).thickness_along_z, 0.1 * std::sqrt(2.0), 1e-12);
  // The inverse maps a lab point in front of the window onto the first axis.
  const vec3 p = det.n_detector_orientation_inverse * (vec3{0.0, 0.0, 100.0} - vec3{0.0, 1.0, 100.0});
  expect_vec(p, {1.0, 0.0, 0.0});
  // This is the sample normal in detector coordinates, (-y, -z, x) of the laboratory ones. The
  // laboratory normal (0, -0.7071, 0.7071) becomes (0.7071, -0.7071, 0).
  expect_vec(det.n_sample_orientation_det, {0.7071067811865476, -0.7071067811865476, 0.0}, 1e-12);
}

TEST(EngineInput, OrientationAndFrameChoices) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}}});
  // The normal (0, 0, -2) tests two steps at once: it is scaled to length 1 and turned round so
  // that its z component is positive.
  input->geometry->n_sample_orientation[0] = 0.0;
  input->geometry->n_sample_orientation[1] = 0.0;
  input->geometry->n_sample_orientation[2] = -2.0;
  // The length 2 must be divided out before the frame is built. The default direction (0, -1, 0)
  // is parallel to (0, 1, 0), where this cross product would vanish, so the x direction covers a
  // different choice of helper axis.
  input->geometry->n_detector_orientation[0] = 2.0;
  input->geometry->n_detector_orientation[1] = 0.0;
  EngineInput engine(input.get());
  ASSERT_EQ(qel_init_input(&engine.handle), 1);
  expect_vec(engine.get().geometry.n_sample_orientation, {0.0, 0.0, 1.0});
  // Along x the frame is built from (0, 1, 0): new_y = (0,1,0) x (1,0,0).
  expect_vec(engine.get().detector.n_detector_orientation_new_y, {0.0, 0.0, -1.0});
  expect_vec(engine.get().detector.n_detector_orientation_new_z, {0.0, 1.0, 0.0});
}

TEST(EngineInput, LayerPositionsAroundTheReferenceLayer) {
  QelInputPtr input = qel_test_input({{{6}, {1.0}, 1.0, 1.0}, {{6}, {1.0}, 1.0, 2.0}, {{6}, {1.0}, 1.0, 3.0}}, 3);
  // With the normal along z, the thickness along z equals the layer thickness. The default slant
  // would stretch each layer by the square root of 2.
  input->geometry->n_sample_orientation[1] = 0.0;
  input->geometry->n_sample_orientation[2] = 1.0;
  EngineInput engine(input.get());
  ASSERT_EQ(qel_init_input(&engine.handle), 1);
  const auto &layers = engine.get().composition.layers;
  // Layer 3 is the reference and starts at 100. The layers before it are stacked backwards:
  // thickness 2 gives 98 to 100, then thickness 1 gives 97 to 98. Each layer ends where the next
  // begins.
  const double expected[3][2] = {{97.0, 98.0}, {98.0, 100.0}, {100.0, 103.0}};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_DOUBLE_EQ(layers(k).z_coord_begin, expected[k - 1][0]);
    EXPECT_DOUBLE_EQ(layers(k).z_coord_end, expected[k - 1][1]);
  }
}

TEST(EngineInput, FreeClearsTheHandle) {
  QelInputPtr input = qel_test_input({{{6}, {1.0}}});
  // A bare handle is used here because EngineInput would free it out of sight, and the test must
  // see its value afterwards.
  qel_inputFPtr handle = nullptr;
  qel_input_C2F(input.get(), &handle);
  ASSERT_NE(handle, nullptr);
  qel_free_input_F(&handle);
  EXPECT_EQ(handle, nullptr);
}

// Every table ends at 200 keV: an input that asks for more cannot be run.
TEST(EngineInput, RefusesExcitationAboveTheTables) {
  // The limit applies to discrete lines and to continuum points, so each kind is pushed over it in
  // turn.
  for (bool continuous : {false, true}) {
    QelInputPtr input = qel_test_input({{{26}, {1.0}}});
    if (continuous) {
      // The array passes to the input and is not freed here. Only its second point exceeds 200, so
      // checking the first point alone would miss it.
      auto *points = static_cast<qel_energy_continuous *>(g_malloc0_n(2, sizeof(qel_energy_continuous)));
      points[0].energy = 150.0;
      points[1].energy = 200.5;
      input->excitation->n_continuous = 2;
      input->excitation->continuous = points;
    } else {
      input->excitation->discrete[0].energy = 201.0;
    }
    EngineInput engine(input.get());
    // Capture has to start before the call, since only output written after this point is
    // collected.
    testing::internal::CaptureStderr();
    EXPECT_EQ(qel_init_input(&engine.handle), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("highest energy of the physics tables"), std::string::npos);
  }
  QelInputPtr input = qel_test_input({{{26}, {1.0}}});
  // The limit is inclusive: exactly 200.0 still initialises.
  input->excitation->discrete[0].energy = 200.0;
  EngineInput engine(input.get());
  EXPECT_EQ(qel_init_input(&engine.handle), 1);
}

TEST(EngineInputDeathTest, CollimatorWiderThanTheDetector) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}}});
  input->geometry->collimator_height = 1.0;
  // The opening is exactly as wide as the detector. The walls are then parallel, and the apex
  // distance, which divides by the difference of the two radii, does not exist.
  input->geometry->collimator_diameter = 2.0 * std::sqrt(0.3 / std::numbers::pi);
  // This configuration ends the process with code 1 instead of returning 0, so the statement runs
  // in a child process.
  EXPECT_EXIT(
      {
        EngineInput engine(input.get());
        qel_init_input(&engine.handle);
      },
      testing::ExitedWithCode(1), "Non conical collimator found");
}

TEST(Geometry, PlaneAndLine) {
  vec3 point{};
  // The plane's normal has length 2, which must cancel out. From (1, 1, 0) along (0, 1, 1), z
  // reaches 5 after 5 steps, at (1, 6, 5).
  EXPECT_TRUE(qel_intersection_plane_line({{0, 0, 5}, {0, 0, 2}}, {{1, 1, 0}, {0, 1, 1}}, point));
  expect_vec(point, {1.0, 6.0, 5.0});
  testing::internal::CaptureStderr();
  // The direction lies in the plane, so its product with the normal is 0 and there is no single
  // point to return.
  EXPECT_FALSE(qel_intersection_plane_line({{0, 0, 5}, {0, 0, 1}}, {{1, 1, 0}, {1, 0, 0}}, point));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Parallel plane and line found\nline%dirv:     1.00000     0.00000     0.00000\n"
            "plane%normv:     0.00000     0.00000     1.00000\n");
  EXPECT_DOUBLE_EQ(norm(cross_product({1, 0, 0}, {0, 1, 0}) - vec3{0, 0, 1}), 0.0);
}

// A detector at the origin facing +x: detector coordinates are
// (x, -z, y) of the laboratory ones.
class DetectorTest : public testing::Test {
 protected:
  // Call this once, before test(). Assigning input_ again would free the old input while engine_
  // still refers to it.
  void prepare(double collimator_height, double collimator_diameter) {
    input_ = qel_test_input({{{26}, {1.0}}});
    auto *g = input_->geometry;
    g->p_detector_window[0] = g->p_detector_window[1] = g->p_detector_window[2] = 0.0;
    g->n_detector_orientation[0] = 1.0;
    g->n_detector_orientation[1] = 0.0;
    g->collimator_height = collimator_height;
    g->collimator_diameter = collimator_diameter;
    engine_ = std::make_unique<EngineInput>(input_.get());
    ASSERT_EQ(qel_init_input(&engine_->handle), 1);
  }
  int test(const vec3 &b, const vec3 &e) { return qel_check_detector_intersection(engine_->get(), b, e); }
  // Members are destroyed in reverse order, so engine_ goes before the input it refers to. Keep
  // this order.
  QelInputPtr input_;
  std::unique_ptr<EngineInput> engine_;
};

TEST_F(DetectorTest, WithoutCollimator) {
  prepare(0.0, 0.0);
  EXPECT_EQ(test({1, 0, 0}, {-1, 0, 0}), qel_detector_intersection);
  EXPECT_EQ(test({-1, 0, 0}, {1, 0, 0}), qel_detector_bad_intersection);
  // Only the segment counts. Extended to x = 0, this line would pass (0, 0.2, 0.2), at 0.283 from
  // the centre and thus inside the window.
  EXPECT_EQ(test({1, 0, 0}, {0.5, 0.1, 0.1}), qel_no_intersection);
  EXPECT_EQ(test({1, 0, 5}, {-1, 0, 5}), qel_no_intersection);
  EXPECT_EQ(test({1, 0.2, 0}, {-1, 0.2, 0}), qel_detector_intersection);  // radius 0.309
}

TEST_F(DetectorTest, WithCollimator) {
  prepare(1.0, 0.2);  // opening radius 0.1, detector radius 0.309, apex at 1.478
  const auto &det = engine_->get().detector;
  ASSERT_TRUE(det.collimator_present);
  // By similar triangles, the cone narrows from 0.309 at the window to 0.1 at height 1, and so to
  // 0 at 0.309 / 0.209 = 1.478. At x = 0.5 its radius is about 0.204.
  EXPECT_NEAR(det.vertex[0], det.detector_radius * 1.0 / (det.detector_radius - 0.1), 1e-12);
  // Straight down the axis through the opening: no collimator hit.
  EXPECT_EQ(test({0.5, 0, 0}, {-0.1, 0, 0}), qel_no_intersection);
  // Through the cone wall between the window and the collimator's top.
  EXPECT_EQ(test({0.6, 0, -0.6}, {0.4, 0, 0}), qel_collimator_intersection);
  // From inside the opening onto the window.
  EXPECT_EQ(test({0.5, 0, 0.05}, {-0.1, 0, 0.02}), qel_detector_intersection);
  // Far from the detector.
  EXPECT_EQ(test({5, 5, 5}, {6, 5, 5}), qel_no_intersection);
}

TEST(Attenuation, LayerSumOfWeightedCrossSections) {
  // The weights already sum to 1, so renormalising leaves them alone. The second layer has no
  // elements at all.
  QelInputPtr input = qel_test_input({{{26, 8}, {0.7, 0.3}}, {{}, {}}});
  EngineInput engine(input.get());
  const double expected = 0.7 * pht::CS_Total_Kissel(26, 20.0) + 0.3 * pht::CS_Total_Kissel(8, 20.0);
  EXPECT_NEAR(qel_mu_calc_qel_layer_single_energy(engine.get().composition.layers(1), 20.0), expected,
              1e-12 * expected);
  const Array1D<double> mus = qel_mu_calc_qel_composition_single_energy(engine.get().composition, 20.0);
  ASSERT_EQ(mus.extent(0), 2);
  EXPECT_NEAR(mus(1), expected, 1e-12 * expected);
  // A layer without elements gives an exact 0, not a NaN from dividing by a zero weight sum.
  EXPECT_EQ(mus(2), 0.0);
}

}  // namespace
