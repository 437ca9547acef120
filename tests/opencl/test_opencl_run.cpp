// qelvox run as a user runs it with --enable-opencl: the spectra equal
// those of a run whose grid the engine computes, and without any OpenCL
// run time the run falls back to the engine and still succeeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver_test_support.h"
#include "qel_data_structs.h"
#include "qel_xml.h"
#include "support/test_inputs.h"

using namespace driver_test;
namespace fs = std::filesystem;

namespace {

// Grids of few directions per point: seconds on either side.
Environment quick_grids(const char *hits) {
  const char *asan = std::getenv("ASAN_OPTIONS");
  // The shim comes before the sanitizer runtime in the list of libraries.
  // Full allocation stacks let the leak check tell what lives for the
  // whole process (the XML catalog) from what leaks.
  return {{"LD_PRELOAD", QEL_GRID_HITS_SHIM},
          {"QEL_TEST_HITS_PER_SINGLE", hits},
          {"ASAN_OPTIONS",
           std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0:fast_unwind_on_malloc=0"}};
}

struct OutputDeleter {
  void operator()(qel_output *output) const { qel_free_output(output); }
};
using OutputPtr = std::unique_ptr<qel_output, OutputDeleter>;

OutputPtr read_output(const std::string &path) {
  qel_output *output = nullptr;
  EXPECT_EQ(qel_read_output_xml(path.c_str(), &output), 1) << path;
  return OutputPtr(output);
}

// A fresh directory, without caches, holding the synchrotron example's
// set-up (a monochromatic beam, the detector looking at the beam's spot
// through its collimator) with a thick copper plate as the sample: every
// forced interaction lies in copper, so the spectra converge quickly.
std::string fresh_run_dir(const std::string &base, const std::string &name, int n_photons_line) {
  const std::string dir = base + "/" + name;
  fs::create_directories(dir);
  const std::string path = reduced_example("gold-film-synchrotron.qlvi", dir, "result.qlvo", 200, n_photons_line);
  qel_input *input = read_input(path);
  EXPECT_NE(input, nullptr);
  if (input == nullptr) return dir;
  qel_test_set_sample(input, {{{29}, {1.0}, 8.96, 0.1}});
  write_input(path, input);
  qel_free_input(input);
  return dir;
}

Result run_in(const std::string &dir, const std::vector<std::string> &extra, const Environment &environment) {
  return simulate(dir, dir + "/gold-film-synchrotron.qlvi", extra, environment);
}

// Sums of the unconvoluted spectrum of one order over bands of channels.
std::vector<double> band_sums(const qel_output &output, int order, int n_bands) {
  const int nchannels = output.input->detector->nchannels;
  std::vector<double> sums(static_cast<std::size_t>(n_bands), 0.0);
  for (int c = 0; c < nchannels; ++c) sums[static_cast<std::size_t>(c) * n_bands / nchannels] += output.channels_unconv[order][c];
  return sums;
}

class OpenclRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!file_exists(test_database())) GTEST_SKIP() << "no test database at " << test_database();
    dir_ = scratch_dir();
  }
  std::string dir_;
};

}  // namespace

TEST_F(OpenclRun, SpectraEqualThoseOfTheEnginesGrid) {
  const int n_photons_line = 20000;
  const std::string with = fresh_run_dir(dir_, "opencl", n_photons_line);
  const std::string without = fresh_run_dir(dir_, "engine", n_photons_line);
  const std::vector<std::string> options = {"--verbose", "--disable-escape-peaks"};
  std::vector<std::string> enabled = options;
  enabled.push_back("--enable-opencl");
  const Result a = run_in(with, enabled, quick_grids("500"));
  ASSERT_EQ(a.status, 0) << a.err;
  const Result b = run_in(without, options, quick_grids("500"));
  ASSERT_EQ(b.status, 0) << b.err;
  // The first grid came from the device (its 64 progress lines, no
  // fallback), the second from the engine (its 100).
  EXPECT_FALSE(contains(a.err, "OpenCL solid angle calculation failed")) << a.err;
  EXPECT_TRUE(contains(a.out, "Solid angle calculation at  98 %\n")) << a.out;
  EXPECT_FALSE(contains(a.out, "Solid angle calculation at  99 %\n")) << a.out;
  EXPECT_TRUE(contains(b.out, "Solid angle calculation at  99 %\n")) << b.out;

  const OutputPtr device = read_output(with + "/result.qlvo");
  const OutputPtr engine = read_output(without + "/result.qlvo");
  ASSERT_NE(device, nullptr);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(device->ninteractions, engine->ninteractions);
  // Bands that hold a fair share of an order's spectrum (the copper lines,
  // the scattered beam): repeated runs of one kind spread by well under 1 %
  // at these photon counts, and from the spot the detector sees through
  // its opening almost every sampled direction counts, so that 500
  // directions per grid point add little more. A grid that is wrong by a
  // tenth moves every band by as much.
  for (int order = 1; order <= std::min(device->ninteractions, 2); ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    const std::vector<double> d = band_sums(*device, order, 20);
    const std::vector<double> e = band_sums(*engine, order, 20);
    double total = 0.0;
    for (double v : e) total += v;
    ASSERT_GT(total, 0.0);
    int compared = 0;
    for (std::size_t k = 0; k < e.size(); ++k) {
      if (e[k] < 0.05 * total) continue;
      EXPECT_NEAR(d[k] / e[k], 1.0, 0.03) << "band " << k;
      ++compared;
    }
    EXPECT_GE(compared, 1);
  }
}

TEST_F(OpenclRun, WithoutAnOpenclRuntimeTheEngineComputesTheGrid) {
  const std::string dir = fresh_run_dir(dir_, "run", 2000);
  const std::string vendors = dir_ + "/no-vendors";
  fs::create_directories(vendors);
  Environment environment = quick_grids("40");
  // The ICD loader looks for platforms in this directory alone.
  environment.emplace_back("OCL_ICD_VENDORS", vendors);
  const Result r = run_in(dir, {"--verbose", "--disable-escape-peaks", "--enable-opencl"}, environment);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "No OpenCL platform detected\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "OpenCL solid angle calculation failed")) << r.err;
  EXPECT_TRUE(contains(r.out, "Solid angle calculation at  99 %\n")) << r.out;
  EXPECT_TRUE(contains(r.out, dir + "/solid-angles.h5 was successfully updated with new solid angle grid\n")) << r.out;
  EXPECT_NE(read_output(dir + "/result.qlvo"), nullptr);
}
