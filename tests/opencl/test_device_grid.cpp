// The grid computed on this machine's OpenCL device against the engine's
// own estimate and the analytic solid angle on the detector axis, its
// progress lines, the dispatcher taking the installed plug-in, and the
// plug-in's reports when its kernel files are missing or broken.

#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/input/engine_input.h"
#include "engine/forced_detection/solid_angle.h"
#include "opencl/device_grid.h"
#include "opencl/kernel_source.h"
#include "qel_solid_angle.h"
#include "support/test_engine.h"
#include "support/test_files.h"
#include "support/test_inputs.h"

namespace fs = std::filesystem;
using qelvox_solid_angle::detector_view;

namespace {

constexpr double pi = std::numbers::pi;
// Directions per grid point on the device: enough to judge every point
// against the engine, few enough for a grid in seconds.
constexpr int32_t device_hits = 500;

struct ScopedHits {
  int32_t saved;
  explicit ScopedHits(int32_t hits) : saved(hits_per_single) { hits_per_single = hits; }
  ~ScopedHits() { hits_per_single = saved; }
};

struct GridDeleter {
  void operator()(qel_solid_angle *grid) const { qel_free_solid_angle(grid); }
};
using GridPtr = std::unique_ptr<qel_solid_angle, GridDeleter>;

char *new_key(const char *text) {
  const std::size_t n = std::strlen(text) + 1;
  char *key = static_cast<char *>(xmlMalloc(n));
  std::memcpy(key, text, n);
  return key;
}

// The default input (detector of 0.3 cm2 at 1 cm from the beam's spot)
// with an iron foil and the collimator given (none when its height is 0).
struct PreparedInput {
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  qel_inputFPtr handle = nullptr;
  PreparedInput(double collimator_height, double collimator_diameter) {
    input->geometry->collimator_height = collimator_height;
    input->geometry->collimator_diameter = collimator_diameter;
    qel_input_C2F(input.get(), &handle);
    qel_init_input(&handle);
  }
  ~PreparedInput() { qel_free_input_F(&handle); }
  const qelvox_aux::qel_input &engine() const { return *qelvox_aux::from_handle(handle); }
};

struct Geometry {
  const char *name;
  double collimator_height, collimator_diameter;
};
const double detector_radius = std::sqrt(0.3 / pi);
const Geometry geometries[] = {
    {"bare detector", 0.0, 0.0},
    {"conical collimator", 0.4, 0.3},
    // Within the engine's tolerance of the detector's radius: a tube.
    {"straight collimator", 0.25, 2.0 * detector_radius - 6e-7},
};

qel_main_options quiet_options() {
  qel_main_options options{};
  options.omp_num_threads = 1;
  return options;
}

// The device's grid for an input, and what the plug-in printed.
struct DeviceRun {
  int result = 0;
  GridPtr grid;
  std::string out, err;
};

DeviceRun device_grid(const PreparedInput &prepared, const char *key_text, int verbose) {
  ScopedHits hits(device_hits);
  qel_main_options options = quiet_options();
  options.verbose = verbose;
  DeviceRun run;
  qel_solid_angle *grid = nullptr;
  char *key = new_key(key_text);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run.result = qel_cl::grid_on_device(prepared.handle, &grid, key, options, nullptr);
  run.err = testing::internal::GetCapturedStderr();
  run.out = testing::internal::GetCapturedStdout();
  run.grid.reset(grid);
  if (run.result != 1) xmlFree(key);
  if (run.result != 1 && grid != nullptr) grid->qel_input_string = nullptr;
  return run;
}

// Index of the axis value nearest to x.
int nearest(const double *axis, int n, double x) {
  int best = 0;
  for (int k = 1; k < n; ++k)
    if (std::fabs(axis[k] - x) < std::fabs(axis[best] - x)) best = k;
  return best;
}

double value_at(const qel_solid_angle &grid, int i, int j) {
  return grid.solid_angles[i + static_cast<std::size_t>(j) * grid.grid_dims_r_n];
}

// Binomial standard deviation of an estimate from n directions of a cone.
double spread(double value, double cone, int n) {
  if (cone <= 0.0) return 0.0;
  const double p = std::min(1.0, value / cone);
  return cone * std::sqrt(p * (1.0 - p) / n);
}

}  // namespace

TEST(DeviceGrid, AgreesWithTheEnginesEstimateAtATableOfPoints) {
  // Points over and beside the detector, near its plane and on its axis,
  // inside, above and beside the collimators (cm, rad).
  struct Point {
    double r, theta;
  };
  const Point points[] = {{0.01, 1.5}, {0.1, 0.3},  {0.2, 1.2}, {0.3, 0.05}, {0.3, 0.7},
                          {0.45, 1.0}, {0.6, 0.45}, {0.8, 1.5}, {1.0, 0.2},  {1.2, 0.9}};
  auto rng = make_rng(17);
  const int engine_hits = 100000;
  for (const Geometry &g : geometries) {
    SCOPED_TRACE(g.name);
    PreparedInput prepared(g.collimator_height, g.collimator_diameter);
    const DeviceRun run = device_grid(prepared, g.name, 0);
    ASSERT_EQ(run.result, 1) << run.err;
    // Quiet unless verbose.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_STREQ(run.grid->qel_input_string, g.name);
    // The engine's axes, every point computed within the half-space.
    qelvox_solid_angle::grid_axes axes;
    ASSERT_TRUE(qelvox_solid_angle::qel_grid_axes(prepared.engine(), 1000, 1000, axes));
    ASSERT_EQ(run.grid->grid_dims_r_n, 1000);
    ASSERT_EQ(run.grid->grid_dims_theta_n, 1000);
    for (int k = 0; k < 1000; ++k) {
      ASSERT_EQ(run.grid->grid_dims_r_vals[k], axes.r_vals[k]);
      ASSERT_EQ(run.grid->grid_dims_theta_vals[k], axes.theta_vals[k]);
    }
    for (int k = 0; k < 1000 * 1000; ++k) {
      ASSERT_GE(run.grid->solid_angles[k], 0.0) << k;
      ASSERT_LE(run.grid->solid_angles[k], 2.0 * pi * (1.0 + 1e-6)) << k;
    }
    const detector_view view = qelvox_solid_angle::view_of(prepared.engine());
    int nonzero = 0;
    for (const Point &p : points) {
      const int i = nearest(run.grid->grid_dims_r_vals, 1000, p.r);
      const int j = nearest(run.grid->grid_dims_theta_vals, 1000, p.theta);
      const double r = run.grid->grid_dims_r_vals[i], theta = run.grid->grid_dims_theta_vals[j];
      const double device = value_at(*run.grid, i, j);
      const double engine = qelvox_solid_angle::single_solid_angle(view, r, theta, rng.get(), engine_hits);
      const double cone = qelvox_solid_angle::sampling_cone_solid_angle(view, r, theta);
      const double sigma = std::hypot(spread(engine, cone, device_hits), spread(engine, cone, engine_hits));
      // The device's single precision adds far less than the statistics.
      EXPECT_NEAR(device, engine, 5.0 * sigma + 1e-5 * cone)
          << "r = " << r << ", theta = " << theta << ", cone " << cone;
      if (engine > 0.0) ++nonzero;
    }
    EXPECT_GE(nonzero, 5) << "the table should mostly see the detector";
  }
}

// Through the library's dispatcher, as a run with OpenCL enabled goes: the
// installed plug-in computes the grid (its 64 progress lines, not the
// engine's 100) and on the detector axis gives 2 pi (1 - r / sqrt(r^2 +
// R^2)).
TEST(DeviceGrid, TheInstalledPluginGivesTheDiscsSolidAngleOnItsAxis) {
  ScopedHits hits(device_hits);
  PreparedInput prepared(0.0, 0.0);
  qel_main_options options = quiet_options();
  options.use_opencl = 1;
  options.verbose = 1;
  qel_solid_angle *slot = nullptr;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int result = qel_solid_angle_calculation(prepared.handle, &slot, new_key("<dispatched/>"), options);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  GridPtr grid(slot);
  ASSERT_EQ(result, 1) << err;
  EXPECT_EQ(err, "");
  EXPECT_STREQ(grid->qel_input_string, "<dispatched/>");

  std::string progress;
  for (int k = 1; k <= 64; ++k) {
    char line[64];
    std::snprintf(line, sizeof line, "Solid angle calculation at %3i %%\n", k * 100 / 64);
    progress += line;
  }
  progress += "Solid angle calculation finished\n";
  // A machine without a graphics device may say so first.
  ASSERT_GE(out.size(), progress.size()) << out;
  EXPECT_EQ(out.substr(out.size() - progress.size()), progress);

  const int axis = grid->grid_dims_theta_n - 1;  // theta = pi/2
  const detector_view view = qelvox_solid_angle::view_of(prepared.engine());
  for (int i : {0, 99, 199, 249, 499, 999}) {
    const double r = grid->grid_dims_r_vals[i];
    const double exact = 2.0 * pi * (1.0 - r / std::hypot(r, detector_radius));
    const double cone = qelvox_solid_angle::sampling_cone_solid_angle(view, r, pi / 2.0);
    EXPECT_NEAR(value_at(*grid, i, axis), exact, 5.0 * spread(exact, cone, device_hits) + 1e-5 * cone)
        << "r = " << r;
  }
}

// Kernel directories with one fault each.
TEST(DeviceGridFailures, BrokenKernelFilesAreReportedAndGiveNoGrid) {
  const std::string base = qel_test::scratch_dir();
  struct Case {
    const char *name;
    const char *missing;       // file left out
    const char *kernel_text;   // replaces qel_kernels.cl when set
    std::vector<std::string> messages;
  };
  const std::string kernels = std::string(QEL_KERNEL_DIR);
  const Case cases[] = {
      {"missing-header", "threefry.h", nullptr, {"Could not open " + base + "/missing-header/threefry.h\n"}},
      {"syntax-error", nullptr, "__kernel void qel_solid_angle_calculation(__global float *x) { x[0] = ; }\n",
       {"build failure\n", "error"}},
      {"wrong-entry", nullptr, "__kernel void another_kernel(__global float *x) { x[0] = 1.0f; }\n",
       {"OpenCL error CL_INVALID_KERNEL_NAME for function clCreateKernel on line "}},
  };
  ScopedHits hits(4);
  PreparedInput prepared(0.0, 0.0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(base) / c.name;
    fs::create_directories(dir);
    for (const char *name : qel_cl::kernel_source_files) {
      if (c.missing != nullptr && std::strcmp(name, c.missing) == 0) continue;
      fs::copy_file(fs::path(kernels) / name, dir / name, fs::copy_options::overwrite_existing);
    }
    if (c.kernel_text != nullptr) std::ofstream(dir / "qel_kernels.cl") << c.kernel_text;
    qel_solid_angle *grid = nullptr;
    char *key = new_key("<faulty/>");
    testing::internal::CaptureStderr();
    EXPECT_EQ(qel_cl::grid_on_device(prepared.handle, &grid, key, quiet_options(), dir.c_str()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    for (const std::string &message : c.messages) EXPECT_NE(err.find(message), std::string::npos) << err;
    // A record without key may stay behind; the key is still the caller's.
    if (grid != nullptr) EXPECT_EQ(grid->qel_input_string, nullptr);
    qel_free_solid_angle(grid);
    EXPECT_STREQ(key, "<faulty/>");
    xmlFree(key);
  }
}
