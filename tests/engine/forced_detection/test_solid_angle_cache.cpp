// The per-user cache of solid-angle grids: default location, appending and
// finding again, the match test, and what happens to files that are not
// (or no longer) good caches.

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <libxml/xmlmemory.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qel_aux.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"
#include "support/disk_full.h"
#include "support/test_files.h"
#include "support/test_hdf5.h"
#include "support/test_inputs.h"

namespace {

using qel_test::read_file;

bool exists(const std::string &path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// A small grid keyed by the XML text of an input, values i + 10 j.
qel_solid_angle *grid_for(qel_input *input, int r_n = 4, int theta_n = 3) {
  // The record is zeroed, its three arrays come from malloc and its key from the XML writer. The
  // caller owns the whole and releases it with qel_free_solid_angle, also after the grid was
  // written to a cache, since the file holds a copy.
  auto *grid = static_cast<qel_solid_angle *>(std::calloc(1, sizeof(qel_solid_angle)));
  grid->grid_dims_r_n = r_n;
  grid->grid_dims_theta_n = theta_n;
  grid->solid_angles = static_cast<double *>(std::malloc(sizeof(double) * r_n * theta_n));
  grid->grid_dims_r_vals = static_cast<double *>(std::malloc(sizeof(double) * r_n));
  grid->grid_dims_theta_vals = static_cast<double *>(std::malloc(sizeof(double) * theta_n));
  for (int i = 0; i < r_n; ++i) grid->grid_dims_r_vals[i] = 0.1 * (i + 1);
  for (int j = 0; j < theta_n; ++j) grid->grid_dims_theta_vals[j] = 0.5 * (j + 1);
  // The distance index runs fastest: k % r_n is i and k / r_n is j. With r_n = 4, k = 6 gives 2 +
  // 10 * 1 = 12. Each point of these small grids gets a value of its own, so swapped axes or a
  // wrong stride show up in a comparison.
  for (int k = 0; k < r_n * theta_n; ++k) grid->solid_angles[k] = (k % r_n) + 10.0 * (k / r_n);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in a
  // function that returns a pointer.
  EXPECT_EQ(qel_write_input_xml_to_string(&grid->qel_input_string, input), 1);
  return grid;
}

qel_main_options no_options() { return qel_main_options{}; }

// Gives each test a temporary directory of its own and the name of a cache in it. The cache itself
// is not made here: a test first creates an empty one or writes some other file at path_, then
// goes through store() and find(), or calls the library directly where it needs the messages or
// the raw result.
class SolidAngleCache : public testing::Test {
 protected:
  void SetUp() override {
    qel_init_hdf5();
    ASSERT_EQ(qel_xmlLoadCatalog(), 1);
    // GLib replaces the six X by a unique suffix and returns a string that g_free must release,
    // hence the copy into dir_.
    gchar *dir = g_dir_make_tmp("qelvox-sa-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    g_free(dir);
    path_ = dir_ + "/cache.h5";
  }
  void TearDown() override {
    GDir *dir = g_dir_open(dir_.c_str(), 0, nullptr);
    if (dir != nullptr) {
      while (const char *name = g_dir_read_name(dir)) g_remove((dir_ + "/" + name).c_str());
      g_dir_close(dir);
    }
    // Only an empty directory can be removed, so the loop above first deletes what the test left,
    // including a .bak file set aside by the library.
    g_rmdir(dir_.c_str());
  }

  // 1 when found, with the grid in *grid.
  int find(qel_input *input, qel_solid_angle **grid) {
    *grid = nullptr;
    // The result says whether the cache could be searched, not whether it held a match: an empty
    // cache gives 1 with a null grid, a file of another kind gives 0. Callers must therefore look
    // at both. A grid found earlier has to be freed before the next call, as the pointer is
    // cleared first.
    return qel_find_solid_angle_match(path_.c_str(), input, grid, no_options());
  }
  void store(qel_input *input) {
    qel_solid_angle *grid = grid_for(input);
    ASSERT_EQ(qel_update_solid_angle_hdf5_file(path_.c_str(), grid), 1);
    qel_free_solid_angle(grid);
  }
  // Each stored grid is one link at the root of the file, so this counts entries, stale ones
  // included.
  int group_count() { return qel_test_root_link_count(path_); }

  std::string dir_, path_;
};

}  // namespace

TEST_F(SolidAngleCache, DefaultFileLiesBelowTheUserDataDirectory) {
  char *path = nullptr;
  // A null path asks for the default location, which comes back in memory released with free. The
  // 1 asks for the file to be created if missing, which is why its kind can be read below. This
  // file lies outside dir_, so TearDown does not touch it.
  ASSERT_EQ(qel_get_solid_angle_file(&path, 1), 1);
  gchar *expected = g_build_filename(g_get_user_data_dir(), "QEL-VOX", "qelvox-solid-angles.h5", nullptr);
  EXPECT_STREQ(path, expected);
  EXPECT_EQ(qel_get_hdf5_kind(path), QEL_HDF5_SOLID_ANGLES);
  g_free(expected);
  free(path);
  // Without creation a missing file is not made.
  char *missing = strdup((dir_ + "/missing.h5").c_str());
  EXPECT_EQ(qel_get_solid_angle_file(&missing, 0), 1);
  EXPECT_FALSE(exists(missing));
  free(missing);
}

TEST_F(SolidAngleCache, StoredGridsAreFoundAgainNewestFirst) {
  ASSERT_EQ(qel_create_empty_solid_angle_hdf5_file(path_.c_str()), 1);
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  qel_solid_angle *grid = nullptr;
  ASSERT_EQ(find(input.get(), &grid), 1);
  EXPECT_EQ(grid, nullptr);

  qel_solid_angle *first = grid_for(input.get());
  // The same key as the first grid but 5 by 2 instead of 4 by 3, so the dimensions alone tell
  // which of the two entries a search returned.
  qel_solid_angle *second = grid_for(input.get(), 5, 2);
  ASSERT_EQ(qel_update_solid_angle_hdf5_file(path_.c_str(), first), 1);
  ASSERT_EQ(qel_update_solid_angle_hdf5_file(path_.c_str(), second), 1);
  // Two appends at once still make two groups.
  EXPECT_EQ(group_count(), 2);

  ASSERT_EQ(find(input.get(), &grid), 1);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->grid_dims_r_n, 5);
  EXPECT_EQ(grid->grid_dims_theta_n, 2);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(grid->solid_angles[k], second->solid_angles[k]);
  EXPECT_EQ(grid->grid_dims_r_vals[4], 0.5);
  EXPECT_STREQ(grid->qel_input_string, second->qel_input_string);
  qel_free_solid_angle(grid);
  qel_free_solid_angle(first);
  qel_free_solid_angle(second);

  // Another detector finds nothing.
  input->geometry->area_detector = 0.5;
  ASSERT_EQ(find(input.get(), &grid), 1);
  EXPECT_EQ(grid, nullptr);
}

// A grid computed from older atomic data (an entry without the revision,
// or with an older one) is never matched: the caller computes it anew and
// the new entry is found from then on.
TEST_F(SolidAngleCache, EntriesOfOlderAtomicDataAreNotMatched) {
  ASSERT_EQ(qel_create_empty_solid_angle_hdf5_file(path_.c_str()), 1);
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  store(input.get());
  const std::vector<std::string> names = qel_test_root_link_names(path_);
  ASSERT_EQ(names.size(), 1u);
  qel_solid_angle *grid = nullptr;
  // Both values lie below the revision 2 that write_raw_group stamps on the groups it expects to
  // be found. A stale entry is not an error: the search still returns 1, only without a grid.
  for (int stale : {0, 1}) {
    qel_test_set_entry_revision(path_, names[0], stale);
    ASSERT_EQ(find(input.get(), &grid), 1);
    EXPECT_EQ(grid, nullptr) << "revision " << stale;
  }
  // Same input, same key: the new entry stands beside the stale one, and the search must pass over
  // the latter to reach it.
  store(input.get());
  ASSERT_EQ(find(input.get(), &grid), 1);
  EXPECT_NE(grid, nullptr);
  qel_free_solid_angle(grid);
  EXPECT_EQ(group_count(), 2);  // the stale entry stays, unused
}

TEST_F(SolidAngleCache, AnInputAtFullPrecisionFindsItsOwnGrid) {
  ASSERT_EQ(qel_create_empty_solid_angle_hdf5_file(path_.c_str()), 1);
  QelInputPtr input = qel_test_input({{{26, 28}, {0.7, 0.3}, 7.9, 0.0123456789}});
  // Fractions such as 1/3 have no finite decimal form. The key is XML text, so it must carry
  // enough digits for the stored input to compare equal to the one in memory; with coarser
  // rounding an input would miss its own grid and compute it again on every run.
  input->geometry->p_detector_window[1] = 1.0 / 3.0;
  input->geometry->p_detector_window[0] = 0.1234567891;
  input->geometry->area_detector = 0.3000000001;
  input->geometry->collimator_height = 0.2 / 3.0;
  input->geometry->collimator_diameter = 0.1 / 3.0;
  input->geometry->n_detector_orientation[0] = 1.0 / 7.0;
  store(input.get());
  qel_solid_angle *grid = nullptr;
  ASSERT_EQ(find(input.get(), &grid), 1);
  EXPECT_NE(grid, nullptr);
  qel_free_solid_angle(grid);
}

TEST_F(SolidAngleCache, TheMatchTestLeavesBothInputsAlone) {
  QelInputPtr a = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  QelInputPtr b = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  for (qel_input *in : {a.get(), b.get()}) {
    // Vectors that are not of unit length: if the comparison normalised them in place, the 3.0 and
    // -2.0 would have changed when they are read back below.
    in->geometry->n_sample_orientation[2] = 3.0;
    in->geometry->n_detector_orientation[1] = -2.0;
  }
  EXPECT_EQ(qel_check_solid_angle_match(a.get(), b.get()), 1);
  for (qel_input *in : {a.get(), b.get()}) {
    EXPECT_EQ(in->geometry->n_sample_orientation[2], 3.0);
    EXPECT_EQ(in->geometry->n_detector_orientation[1], -2.0);
  }
}

TEST_F(SolidAngleCache, TheMatchFollowsTheDetectorAndTheAbsorptionRegion) {
  QelInputPtr stored = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  // A fresh input for each case, so that one change does not carry over into the next.
  auto current = [] { return qel_test_input({{{26}, {1.0}, 7.9, 0.01}}); };
  struct Case {
    const char *what;
    // Lambdas without captures convert to plain function pointers, so each row can hold its change
    // directly.
    void (*change)(qel_input *);
    int match;
  };
  const Case cases[] = {
      {"another intensity", [](qel_input *in) { in->excitation->discrete[0].horizontal_intensity *= 3.0; }, 1},
      {"another photon count", [](qel_input *in) { in->general->n_photons_line = 7; }, 1},
      {"sample and detector moved along the beam",
       [](qel_input *in) {
         // Both move by the same 5.0, so the window keeps its place relative to the sample, and
         // the distances and elevations the grid covers stay the same.
         in->geometry->d_sample_source += 5.0;
         in->geometry->p_detector_window[2] += 5.0;
       },
       1},
      {"a thinner sample, inside the stored region",
       [](qel_input *in) { in->composition->layers[0].thickness = 0.001; }, 1},
      {"a thicker sample", [](qel_input *in) { in->composition->layers[0].thickness = 0.02; }, 0},
      {"another detector area", [](qel_input *in) { in->geometry->area_detector = 0.31; }, 0},
      {"a collimator", [](qel_input *in) { in->geometry->collimator_height = 0.5; }, 0},
      {"a tilted detector", [](qel_input *in) { in->geometry->n_detector_orientation[0] = 0.1; }, 0},
      {"the detector moved sideways", [](qel_input *in) { in->geometry->p_detector_window[0] = 0.01; }, 0},
  };
  for (const Case &c : cases) {
    QelInputPtr in = current();
    c.change(in.get());
    // The order of the arguments matters: the stored input comes first and its grid must cover the
    // region of the second. Against the stored thickness of 0.01, a layer of 0.001 lies inside and
    // matches, while 0.02 reaches beyond and does not.
    EXPECT_EQ(qel_check_solid_angle_match(stored.get(), in.get()), c.match) << c.what;
  }
  // In a thick sample the beam's energy sets how deep it is absorbed.
  QelInputPtr thick = qel_test_input({{{26}, {1.0}, 7.9, 1.0}});
  QelInputPtr softer = qel_test_input({{{26}, {1.0}, 7.9, 1.0}});
  softer->excitation->discrete[0].energy = 10.0;
  QelInputPtr harder = qel_test_input({{{26}, {1.0}, 7.9, 1.0}});
  harder->excitation->discrete[0].energy = 60.0;
  // Softer radiation is absorbed nearer the surface, inside the region the stored grid covers; at
  // 60 keV it penetrates deeper than that grid reaches.
  EXPECT_EQ(qel_check_solid_angle_match(thick.get(), softer.get()), 1);
  EXPECT_EQ(qel_check_solid_angle_match(thick.get(), harder.get()), 0);
}

TEST_F(SolidAngleCache, AForeignFileIsMovedAsideNotDeleted) {
  // A user's own HDF5 file, without our attributes.
  hid_t file = H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  qel_test_write_doubles(file, "precious", {1, 2, 3});
  H5Fclose(file);
  const std::string original = read_file(path_);

  QelInputPtr input = qel_test_input({{{26}, {1.0}}});
  // A non-null value that points at no grid: only the library can turn it into null, which is what
  // the check below proves. find() would clear it beforehand, so the library is called directly.
  // It must not be dereferenced or freed.
  qel_solid_angle *grid = reinterpret_cast<qel_solid_angle *>(&grid);
  testing::internal::CaptureStderr();
  EXPECT_EQ(qel_find_solid_angle_match(path_.c_str(), input.get(), &grid, no_options()), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(grid, nullptr);
  EXPECT_NE(err.find("does not contain the kind attribute"), std::string::npos) << err;
  EXPECT_NE(err.find(path_ + ".bak"), std::string::npos) << err;
  EXPECT_EQ(read_file(path_ + ".bak"), original);
  EXPECT_EQ(qel_get_hdf5_kind(path_.c_str()), QEL_HDF5_SOLID_ANGLES);
}

TEST_F(SolidAngleCache, OlderCachesAreRemadeAndOtherKindsRefused) {
  // Truncates whatever the previous step left at path_, so the steps run in sequence on one name.
  // A null version leaves the version attribute out.
  auto make_file = [this](const char *kind, double version, bool with_version) {
    hid_t file = H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    qel_test_write_root_attributes(file, kind, with_version ? &version : nullptr);
    H5Fclose(file);
  };
  QelInputPtr input = qel_test_input({{{26}, {1.0}}});
  qel_solid_angle *grid = nullptr;

  make_file("QEL_HDF5_SOLID_ANGLES", 3.0, true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(find(input.get(), &grid), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is not compatible with this version of QEL-VOX"), std::string::npos) << err;
  // Checked before the next step, which does leave a .bak: a cache that is merely too old is
  // replaced without a backup, one lacking its version tag is set aside first.
  EXPECT_FALSE(exists(path_ + ".bak"));
  EXPECT_EQ(qel_get_hdf5_kind(path_.c_str()), QEL_HDF5_SOLID_ANGLES);

  make_file("QEL_HDF5_SOLID_ANGLES", 0.0, false);
  testing::internal::CaptureStderr();
  EXPECT_EQ(find(input.get(), &grid), 1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("does not contain the version tag"), std::string::npos) << err;
  EXPECT_TRUE(exists(path_ + ".bak"));

  make_file("QEL_HDF5_ESCAPE_RATIOS", 5.0, true);
  const std::string before = read_file(path_);
  testing::internal::CaptureStderr();
  EXPECT_EQ(find(input.get(), &grid), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Expected QEL_HDF5_SOLID_ANGLES but found QEL_HDF5_ESCAPE_RATIOS\nAborting\n"), std::string::npos)
      << err;
  EXPECT_EQ(read_file(path_), before);
  // Nor is such a file written to.
  qel_solid_angle *stored = grid_for(input.get());
  testing::internal::CaptureStderr();
  // The append checks the kind for itself, so it refuses the file even when no search came first.
  EXPECT_EQ(qel_update_solid_angle_hdf5_file(path_.c_str(), stored), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(path_), before);
  qel_free_solid_angle(stored);

  // Not HDF5 at all: left alone.
  { std::ofstream(path_) << "my notes\n"; }
  testing::internal::CaptureStderr();
  EXPECT_EQ(find(input.get(), &grid), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(path_), "my notes\n");
}

namespace {

// Writes one group by hand, as a damaged or foreign cache might hold it.
void write_raw_group(const std::string &path, const char *name, const std::string &key, bool terminate,
                     std::vector<hsize_t> grid_dims, hsize_t r_n, hsize_t theta_n) {
  // Goes past the library's own writer, which takes its shapes from one record. Here the grid's
  // dimensions, the lengths of the axes and the key's ending are chosen independently and may
  // contradict each other.
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  hid_t group = H5Gcreate2(file, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  auto write = [group](const char *set_name, hid_t type, std::vector<hsize_t> dims, const void *data) {
    hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    hid_t set = H5Dcreate2(group, set_name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
    H5Dclose(set);
    H5Sclose(space);
  };
  // The number of values follows the grid's own dimensions, not r_n and theta_n: {3, 4, 2} needs
  // 24, whatever the axes hold.
  hsize_t total = 1;
  for (hsize_t d : grid_dims) total *= d;
  std::vector<double> values(total, 0.25), r(r_n), theta(theta_n);
  for (hsize_t i = 0; i < r_n; ++i) r[i] = 0.1 * (i + 1);
  for (hsize_t j = 0; j < theta_n; ++j) theta[j] = 0.3 * (j + 1);
  write("solid_angles", H5T_NATIVE_DOUBLE, grid_dims, values.data());
  write("grid_dims_r_vals", H5T_NATIVE_DOUBLE, {r_n}, r.data());
  write("grid_dims_theta_vals", H5T_NATIVE_DOUBLE, {theta_n}, theta.data());
  // With terminate set, the length includes the zero byte that c_str() supplies. Without it the
  // stored text simply ends, and a reader has to add the terminator itself.
  write("qel_input_string", H5T_NATIVE_SCHAR, {key.size() + (terminate ? 1 : 0)}, key.c_str());
  // Marks the group as current, so that its shape decides the outcome and it is not passed over as
  // stale.
  qel_test_set_atomic_data_revision(group, 2);
  H5Gclose(group);
  H5Fclose(file);
}

}  // namespace

TEST_F(SolidAngleCache, DamagedGroupsAreErrorsNotCrashes) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  char *text = nullptr;
  ASSERT_EQ(qel_write_input_xml_to_string(&text, input.get()), 1);
  const std::string key = text;
  xmlFree(text);
  struct Case {
    const char *what;
    bool terminate;
    std::vector<hsize_t> grid_dims;
    hsize_t r_n, theta_n;
    int result;
  };
  // The grid's dimensions are given slowest first, elevations then distances, so {3, 4} goes with
  // r_n = 4 and theta_n = 3. Swapped axes still multiply to 12, so a check of the total size would
  // not notice them.
  const Case cases[] = {
      {"a sound group with an unterminated key", false, {3, 4}, 4, 3, 1},
      {"an axis shorter than the grid", true, {3, 4}, 2, 3, 0},
      {"axes swapped", true, {3, 4}, 3, 4, 0},
      {"a grid of three dimensions", true, {3, 4, 2}, 4, 3, 0},
  };
  for (const Case &c : cases) {
    // Starting again from an empty cache lets every case reuse the same group name and leaves its
    // group as the sole entry.
    ASSERT_EQ(qel_create_empty_solid_angle_hdf5_file(path_.c_str()), 1);
    write_raw_group(path_, "someone 2024-01-01T00:00:00Z", key, c.terminate, c.grid_dims, c.r_n, c.theta_n);
    qel_solid_angle *grid = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(find(input.get(), &grid), c.result) << c.what;
    testing::internal::GetCapturedStderr();
    if (c.result == 1) {
      ASSERT_NE(grid, nullptr) << c.what;
      EXPECT_EQ(grid->grid_dims_r_n, 4);
      EXPECT_EQ(grid->grid_dims_theta_n, 3);
      EXPECT_EQ(grid->solid_angles[11], 0.25);
    } else {
      EXPECT_EQ(grid, nullptr) << c.what;
    }
    qel_free_solid_angle(grid);
  }
}

// The disk fills up while a grid is appended, at once or part way: the
// cache stays byte for byte as it was, usable, with no file beside it.
TEST_F(SolidAngleCache, AFullDiskLeavesTheCacheAsItWas) {
  ASSERT_EQ(qel_create_empty_solid_angle_hdf5_file(path_.c_str()), 1);
  QelInputPtr input = qel_test_input({{{26}, {1.0}}});
  store(input.get());
  const std::string before = read_file(path_);
  // Not 0: HDF5 itself loses a few bytes when the very first write of
  // opening a file fails.
  for (long long budget : {100LL, 4000LL}) {
    SCOPED_TRACE(budget);
    // 60 by 50 doubles take 24000 bytes, well beyond either budget, so the append cannot complete.
    qel_solid_angle *grid = grid_for(input.get(), 60, 50);
    disk_full::arm(dir_.c_str(), budget);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qel_update_solid_angle_hdf5_file(path_.c_str(), grid), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // Lifted before anything is checked, so that the reads below and the next round see a normal
    // disk.
    disk_full::disarm();
    qel_free_solid_angle(grid);
    EXPECT_NE(err.find(path_), std::string::npos) << err;  // a message names the cache
    // A plain comparison keeps a failure from printing the whole binary file.
    EXPECT_TRUE(read_file(path_) == before) << "the cache changed";
    EXPECT_EQ(qel_test::list_dir(dir_), std::vector<std::string>{"cache.h5"});
  }
  qel_solid_angle *found = nullptr;
  ASSERT_EQ(find(input.get(), &found), 1);
  EXPECT_NE(found, nullptr);
  qel_free_solid_angle(found);
  // An append after the failures must work again: one entry from before and this one make two.
  store(input.get());
  EXPECT_EQ(group_count(), 2);
}

TEST_F(SolidAngleCache, AFailedAppendLeavesNoTrace) {
  ASSERT_EQ(qel_create_empty_solid_angle_hdf5_file(path_.c_str()), 1);
  QelInputPtr input = qel_test_input({{{26}, {1.0}}});
  qel_solid_angle *grid = grid_for(input.get());
  xmlFree(grid->qel_input_string);
  // The key was just released, so the pointer has to be cleared or qel_free_solid_angle would
  // release it a second time. A record without a key cannot be stored, and the count of 0 below
  // shows that no half-written group stays behind.
  grid->qel_input_string = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(qel_update_solid_angle_hdf5_file(path_.c_str(), grid), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(group_count(), 0);
  qel_free_solid_angle(grid);
  // A file that cannot be opened for writing is reported.
  testing::internal::CaptureStderr();
  qel_solid_angle *good = grid_for(input.get());
  // The directory exists but the file does not: an append does not create a cache, that is left to
  // the functions that make an empty one.
  EXPECT_EQ(qel_update_solid_angle_hdf5_file((dir_ + "/none.h5").c_str(), good), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Cannot open file"), std::string::npos);
  qel_free_solid_angle(good);
}
