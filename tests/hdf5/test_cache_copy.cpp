// Copying the groups of one cache file into another of the same kind:
// which groups are left out without force, what the checks of both files
// refuse, and a cache copied into itself.

#include <gtest/gtest.h>

#include <glib.h>
#include <hdf5.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlstring.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qel_aux.h"
#include "qel_detector.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"
#include "support/test_files.h"
#include "support/test_hdf5.h"
#include "support/test_inputs.h"

namespace {

// The XML text of an input serves as the key of a stored set. A failed write is reported through
// EXPECT, since ASSERT cannot be used in a function that returns a value, and the key is then
// empty if no text was set.
std::string key_of(qel_input *input) {
  char *text = nullptr;
  EXPECT_EQ(qel_write_input_xml_to_string(&text, input), 1);
  std::string key = text != nullptr ? text : "";
  xmlFree(text);
  return key;
}

// An iron sample seen by a detector whose crystal is silicon of the given
// thickness: escape-ratio sets match by crystal, grids by detector area.
QelInputPtr input_with(double crystal_thickness, double area_detector) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.87, 0.1}});
  qel_detector &d = *input->detector;
  // The contents of each layer go first, because the array that points to them is freed next.
  for (int k = 0; k < d.n_crystal_layers; ++k) qel_free_layer(&d.crystal_layers[k]);
  g_free(d.crystal_layers);
  d.n_crystal_layers = 1;
  // Allocated with GLib to match the g_free used on the array it replaces.
  d.crystal_layers = g_new0(qel_layer, 1);
  qel_test_fill_layer(d.crystal_layers[0], {{14}, {1.0}, 2.33, crystal_thickness});
  input->geometry->area_detector = area_detector;
  return input;
}

// Stores a minimal set: one element, 3 input energies and 3 output energies, so the Compton table
// has 3 * 3 = 9 entries. The struct only borrows memory from the local vectors and the key string,
// and must not be passed to qel_free_escape_ratios.
void store_escape_ratios(const std::string &path, qel_input *input) {
  const int n_in = 3, n_out = 3;
  qel_escape_ratios r{};
  std::vector<int> Z{14};
  std::vector<double> fluo(QEL_ESCAPE_RATIOS_N_LINES * n_in, 0.01), energies{1.0, 2.0, 3.0},
      compton(n_in * n_out, 0.02), out_energies{0.1, 0.2, 0.3};
  r.n_elements = 1;
  r.n_fluo_input_energies = r.n_compton_input_energies = n_in;
  r.n_compton_output_energies = n_out;
  r.Z = Z.data();
  r.fluo_escape_ratios = fluo.data();
  // Fluorescence and Compton share one energy vector, which works because both use n_in entries.
  r.fluo_escape_input_energies = r.compton_escape_input_energies = energies.data();
  r.compton_escape_ratios = compton.data();
  r.compton_escape_output_energies = out_energies.data();
  std::string key = key_of(input);
  r.qel_input_string = key.data();
  // A failure here leaves only this helper; the calling test goes on and fails at its own checks.
  ASSERT_EQ(qel_update_escape_ratios_hdf5_file(path.c_str(), &r), 1);
}

void store_solid_angles(const std::string &path, qel_input *input) {
  // Two r values by three theta values give the 2 * 3 grid; the positional initialiser below
  // depends on the field order of qel_solid_angle.
  std::vector<double> grid(2 * 3, 0.5), r_vals{0.0, 1.0}, theta_vals{0.0, 0.5, 1.0};
  std::string key = key_of(input);
  qel_solid_angle s{grid.data(), 2, 3, r_vals.data(), theta_vals.data(), key.data()};
  ASSERT_EQ(qel_update_solid_angle_hdf5_file(path.c_str(), &s), 1);
}

// Group names of a cache in ascending order.
std::vector<std::string> groups_of(const std::string &path) {
  std::vector<std::string> names;
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  // A file that cannot be opened gives an empty list, which the size checks of the tests then
  // catch.
  if (file < 0) return names;
  H5G_info_t info;
  H5Gget_info(file, &info);
  for (hsize_t i = 0; i < info.nlinks; ++i) {
    char name[512];
    // Walking the name index in increasing order is what lets tests use positions such as
    // source[1] for the second group by name.
    H5Lget_name_by_idx(file, ".", H5_INDEX_NAME, H5_ITER_INC, i, name, sizeof name, H5P_DEFAULT);
    names.emplace_back(name);
  }
  H5Fclose(file);
  return names;
}

// A group whose key text is no input.
void store_corrupt_group(const std::string &path, const char *name) {
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  hid_t group = H5Gcreate2(file, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const std::string text = "<not an input";
  // The length is that of the text without its terminating zero, here 13 characters.
  const hsize_t dims[1] = {text.size()};
  hid_t space = H5Screate_simple(1, dims, nullptr);
  hid_t d = H5Dcreate2(group, "qel_input_string", H5T_NATIVE_CHAR, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(d, H5T_NATIVE_CHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data());
  // Every handle is closed before the file's own: by default HDF5 keeps a file open underneath
  // while objects in it are still open, which would get in the way of the next open.
  H5Dclose(d);
  H5Sclose(space);
  H5Gclose(group);
  H5Fclose(file);
}

// Gives each test a source path and a target path in a scratch directory. The files themselves are
// created by the tests, since the kind of cache differs.
class CacheCopy : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without the
    // catalog.
    ASSERT_EQ(qel_xmlLoadCatalog(), 1);
    qel_init_hdf5();
    dir_ = qel_test::scratch_dir();
    from_ = dir_ + "/from.h5";
    to_ = dir_ + "/to.h5";
  }

  // Names are taken by value so that their buffers are writable and live through the call. The
  // list ends with a null pointer. Without use_names a null list is passed, which stands for all
  // groups; an empty vector alone does not select anything. The tests expect the number of copied
  // groups, or -1 on failure.
  int copy(int kind, const std::string &from, const std::string &to, std::vector<std::string> names = {},
           bool use_names = false, int force = 0) {
    std::vector<char *> list;
    for (std::string &name : names) list.push_back(name.data());
    list.push_back(nullptr);
    return qel_copy_between_hdf5_files(kind, from.c_str(), to.c_str(), use_names ? list.data() : nullptr, force);
  }

  // Three sets in the source (crystals 0.1, 0.2, 0.3 cm), the one of
  // 0.2 cm also in the target.
  void fill_escape_caches() {
    ASSERT_EQ(qel_create_empty_escape_ratios_hdf5_file(from_.c_str()), 1);
    ASSERT_EQ(qel_create_empty_escape_ratios_hdf5_file(to_.c_str()), 1);
    // The detector area stays at 0.3 throughout, so the sets differ by crystal thickness alone.
    for (double thickness : {0.1, 0.2, 0.3}) store_escape_ratios(from_, input_with(thickness, 0.3).get());
    store_escape_ratios(to_, input_with(0.2, 0.3).get());
  }

  std::string dir_, from_, to_;
};

TEST_F(CacheCopy, EscapeRatiosWithoutForceLeaveOutWhatTheTargetHolds) {
  fill_escape_caches();
  const std::vector<std::string> source = groups_of(from_), before = groups_of(to_);
  ASSERT_EQ(source.size(), 3u);
  // Three sets in the source less the one matched in the target makes 2 copied, and 1 + 2 = 3
  // groups afterwards.
  EXPECT_EQ(copy(QEL_HDF5_ESCAPE_RATIOS, from_, to_), 2);
  std::vector<std::string> after = groups_of(to_);
  ASSERT_EQ(after.size(), 3u);
  // The 0.2 cm set (the second in name order) was left out.
  for (const std::string &name : {source[0], source[2], before[0]})
    EXPECT_NE(std::find(after.begin(), after.end(), name), after.end()) << name;
  // The target finds the copied sets.
  qel_escape_ratios *found = nullptr;
  qel_main_options options{};
  // On a match the finder hands over a set that the test must free.
  ASSERT_EQ(qel_find_escape_ratios_match(to_.c_str(), input_with(0.3, 0.3).get(), &found, options), 1);
  ASSERT_NE(found, nullptr);
  // 0.01 is the value store_escape_ratios writes into every fluorescence entry.
  EXPECT_DOUBLE_EQ(found->fluo_escape_ratios[0], 0.01);
  qel_free_escape_ratios(found);
  // Again: everything is there now.
  EXPECT_EQ(copy(QEL_HDF5_ESCAPE_RATIOS, from_, to_), 0);
}

TEST_F(CacheCopy, ForceCopiesEveryListedGroupOnceAndNamesAClash) {
  fill_escape_caches();
  const std::vector<std::string> source = groups_of(from_);
  // source[1] is the 0.2 cm set, which the target already holds under another name. Force skips
  // the match, so it is copied all the same and the target grows from 1 to 2 groups.
  EXPECT_EQ(copy(QEL_HDF5_ESCAPE_RATIOS, from_, to_, {source[1]}, true, 1), 1);
  EXPECT_EQ(groups_of(to_).size(), 2u);
  // A name that is not in the source is no error: nothing is copied and the result is 0, with or
  // without force.
  EXPECT_EQ(copy(QEL_HDF5_ESCAPE_RATIOS, from_, to_, {"no such group"}, true, 1), 0);
  EXPECT_EQ(copy(QEL_HDF5_ESCAPE_RATIOS, from_, to_, {"no such group"}, true, 0), 0);
  // The listed group is already there under its name: the copy fails.
  testing::internal::CaptureStderr();
  // All groups are now copied in name order: source[0] goes in, source[1] meets the copy made
  // above and ends the run, so source[2] is not reached. That leaves 2 + 1 = 3 groups.
  EXPECT_EQ(copy(QEL_HDF5_ESCAPE_RATIOS, from_, to_, {}, false, 1), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Could not perform forced copy of " + source[1] + " from " + from_ + " to " + to_ + "\n"),
            std::string::npos)
      << err;
  // The group before it in name order was copied and stays.
  EXPECT_EQ(groups_of(to_).size(), 3u);
}

TEST_F(CacheCopy, SolidAnglesMatchByDetector) {
  ASSERT_EQ(qel_create_empty_solid_angle_hdf5_file(from_.c_str()), 1);
  ASSERT_EQ(qel_create_empty_solid_angle_hdf5_file(to_.c_str()), 1);
  // Both inputs share the crystal and differ in detector area. The target holds 0.3, so only the
  // 0.5 grid is copied below.
  for (double area : {0.3, 0.5}) store_solid_angles(from_, input_with(0.1, area).get());
  store_solid_angles(to_, input_with(0.1, 0.3).get());
  EXPECT_EQ(copy(QEL_HDF5_SOLID_ANGLES, from_, to_), 1);
  EXPECT_EQ(groups_of(to_).size(), 2u);
  // The 0.5 grid copied just before is there under its own name, so a forced copy of all groups
  // must clash.
  EXPECT_EQ(copy(QEL_HDF5_SOLID_ANGLES, from_, to_, {}, false, 1), -1);
}

TEST_F(CacheCopy, CacheIntoItselfCopiesNothing) {
  fill_escape_caches();
  // Comparing the whole file catches any write, even one that leaves the groups as they were.
  const std::string bytes = qel_test::read_file(from_);
  // The link has a different path but leads to the same file, so comparing path strings would not
  // recognise it.
  std::filesystem::create_symlink(from_, dir_ + "/link.h5");
  for (int force : {0, 1}) {
    EXPECT_EQ(copy(QEL_HDF5_ESCAPE_RATIOS, from_, from_, {}, false, force), 0);
    EXPECT_EQ(copy(QEL_HDF5_ESCAPE_RATIOS, from_, dir_ + "/link.h5", {}, false, force), 0);
  }
  EXPECT_EQ(qel_test::read_file(from_), bytes);
}

TEST_F(CacheCopy, CorruptSourceGroupIsRefused) {
  fill_escape_caches();
  // Named to come first.
  store_corrupt_group(from_, "0 corrupt");
  testing::internal::CaptureStderr();
  EXPECT_EQ(copy(QEL_HDF5_ESCAPE_RATIOS, from_, to_), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("0 corrupt"), std::string::npos) << err;
  // The corrupt group came first and stopped the run, so the target still has only its own set.
  EXPECT_EQ(groups_of(to_).size(), 1u);
  // A corrupt group in the target stops the comparison just as well.
  store_corrupt_group(to_, "0 corrupt");
  // Index 1 is the first intact group of the source, as the corrupt one sorts to index 0. The
  // failure therefore comes from the target's corrupt group, and only without force, when the sets
  // are compared.
  EXPECT_EQ(copy(QEL_HDF5_ESCAPE_RATIOS, from_, to_, {groups_of(from_)[1]}, true), -1);
}

TEST_F(CacheCopy, BothFilesAreChecked) {
  fill_escape_caches();
  const std::string solid = dir_ + "/solid.h5", old_file = dir_ + "/old.h5", no_kind = dir_ + "/no-kind.h5",
                    no_version = dir_ + "/no-version.h5", text_file = dir_ + "/text.h5";
  ASSERT_EQ(qel_create_empty_solid_angle_hdf5_file(solid.c_str()), 1);
  const double old_version = 4.0;
  // A null kind or version leaves that attribute out. The file without a kind also carries the old
  // version, yet its expected message names the kind, so the kind has to be checked first.
  for (auto [path, kind, version] : {std::tuple{old_file, QEL_HDF5_ESCAPE_RATIOS_KIND, &old_version},
                                     {no_kind, nullptr, &old_version},
                                     {no_version, QEL_HDF5_ESCAPE_RATIOS_KIND, nullptr}}) {
    hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    qel_test_write_root_attributes(file, kind, version);
    H5Fclose(file);
  }
  qel_test::write_file(text_file, "not HDF5\n");
  // Taken before the cases run, to show that no refused copy changes the target.
  const std::string to_bytes = qel_test::read_file(to_);

  // Each case pairs one bad file with a good one, so the message can be traced to a single cause.
  // A missing source is reported as opened for reading, a missing target for writing.
  struct Case {
    std::string from, to, message;
  } cases[] = {
      {dir_ + "/missing.h5", to_, "Cannot open QEL-VOX HDF5 file " + dir_ + "/missing.h5 for reading\n"},
      {text_file, to_, "Cannot open QEL-VOX HDF5 file " + text_file + " for reading\n"},
      {from_, dir_ + "/missing.h5", "Cannot open QEL-VOX HDF5 file " + dir_ + "/missing.h5 for writing\n"},
      {solid, to_,
       "QEL-VOX HDF5 file " + solid +
           " has wrong kind attribute\nExpected QEL_HDF5_ESCAPE_RATIOS but found QEL_HDF5_SOLID_ANGLES\n"},
      {from_, solid, "QEL-VOX HDF5 file " + solid + " has wrong kind attribute\n"},
      {no_kind, to_, "QEL-VOX HDF5 file " + no_kind + " does not contain the kind attribute\n"},
      {from_, no_version, "QEL-VOX HDF5 file " + no_version + " does not contain the version attribute\n"},
      {old_file, to_, "Escape ratios file " + old_file + " is not compatible with this version of QEL-VOX\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy(QEL_HDF5_ESCAPE_RATIOS, c.from, c.to), -1) << c.message;
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the start is compared, so a case may give just the first line of a longer message, as
    // the one with the solid-angle target does.
    EXPECT_EQ(err.substr(0, c.message.size()), c.message);
  }
  EXPECT_EQ(qel_test::read_file(to_), to_bytes);

  // The other way round: the target now has the requested kind and the source is the one refused.
  testing::internal::CaptureStderr();
  EXPECT_EQ(copy(QEL_HDF5_SOLID_ANGLES, from_, solid), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Expected QEL_HDF5_SOLID_ANGLES but found "
                                                        "QEL_HDF5_ESCAPE_RATIOS\n"),
            std::string::npos);
}

TEST_F(CacheCopy, KindsOtherThanTheTwoCachesAreRefused) {
  fill_escape_caches();
  const std::string to_bytes = qel_test::read_file(to_);
  // QEL_HDF5_DATA is refused with -1 too, but without a message.
  struct Case {
    int kind;
    std::string message;
  } cases[] = {{QEL_HDF5_INVALID, "Invalid kind selected in qel_copy_between_hdf5_files\n"},
               {4, "Invalid kind selected in qel_copy_between_hdf5_files\n"},
               {QEL_HDF5_DATA, ""}};
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy(c.kind, from_, to_), -1);
    // The whole output is compared here, so an additional line on stderr would fail the test.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  EXPECT_EQ(qel_test::read_file(to_), to_bytes);
}

}  // namespace
