// The cache fixture: solid-angle grids and escape ratios for the reduced
// examples, computed once for all run tests (each test copies the caches).
// They are computed here through the library with far fewer photons than a
// real run uses, which keeps the suite fast: the caches match inputs by
// their detector and sample, not by how precisely they were computed. The
// test then checks that the driver finds what the library stored.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "qel_aux.h"
#include "qel_detector.h"
#include "qel_main.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"

using namespace driver_test;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> examples = {"brass-tube.qlvi", "gold-film-synchrotron.qlvi", "painted-panel.qlvi"};

qel_main_options quiet_options() {
  qel_main_options options{};
  options.use_M_lines = options.use_cascade_auger = options.use_cascade_radiative = 1;
  options.use_variance_reduction = options.use_escape_peaks = 1;
  options.omp_num_threads = qel_omp_get_max_threads();
  return options;
}

void store_solid_angles(qel_input *input, const std::string &cache) {
  qel_inputFPtr engine = nullptr;
  qel_input_C2F(input, &engine);
  ASSERT_EQ(qel_init_input(&engine), 1);
  char *key = nullptr;
  ASSERT_EQ(qel_write_input_xml_to_string(&key, input), 1);
  qel_solid_angle *grid = nullptr;
  const int saved_hits = hits_per_single;
  hits_per_single = 40;
  const int computed = qel_solid_angle_calculation_f(engine, &grid, key, quiet_options());
  hits_per_single = saved_hits;
  qel_free_input_F(&engine);
  ASSERT_EQ(computed, 1);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(qel_update_solid_angle_hdf5_file(cache.c_str(), grid), 1);
  qel_free_solid_angle(grid);
}

void store_escape_ratios(qel_input *input, const std::string &cache) {
  char *key = nullptr;
  ASSERT_EQ(qel_write_input_xml_to_string(&key, input), 1);
  qel_escape_ratios_options coarse = qel_get_default_escape_ratios_options();
  coarse.n_photons = 2000;
  qel_escape_ratios *ratios = nullptr;
  std::string db = test_database();
  qel_escape_ratios_calculation(input, &ratios, key, db.data(), quiet_options(), coarse);
  ASSERT_NE(ratios, nullptr);
  EXPECT_EQ(qel_update_escape_ratios_hdf5_file(cache.c_str(), ratios), 1);
  qel_free_escape_ratios(ratios);
}

}  // namespace

TEST(DriverCaches, DriverFindsWhatTheLibraryStored) {
  if (!file_exists(test_database())) GTEST_SKIP() << "no test database";
  qel_init_hdf5();
  ASSERT_EQ(qel_xmlLoadCatalog(), 1);
  for (const std::string &example : examples) {
    SCOPED_TRACE(example);
    // One pair of caches per example keeps each test's copy small.
    const std::string dir = shared_cache_dir(example);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string solid_angles = dir + "/solid-angles.h5", escape_ratios = dir + "/escape-ratios.h5";
    ASSERT_EQ(qel_create_empty_solid_angle_hdf5_file(solid_angles.c_str()), 1);
    ASSERT_EQ(qel_create_empty_escape_ratios_hdf5_file(escape_ratios.c_str()), 1);
    const std::string path = reduced_example(example, dir, "result.qlvo");
    qel_input *input = read_input(path);
    ASSERT_NE(input, nullptr);
    store_solid_angles(input, solid_angles);
    store_escape_ratios(input, escape_ratios);
    qel_free_input(input);

    Result r = simulate(dir, path, {"--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stage_lines(r.out),
              (std::vector<std::string>{"Solid angle grid already present in ", "Simulating interactions",
                                        "Interactions simulation finished", "Escape peak ratios already present in "}));
    EXPECT_TRUE(contains(r.out, "Solid angle grid already present in " + solid_angles + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Escape peak ratios already present in " + escape_ratios + "\n")) << r.out;
  }
}
