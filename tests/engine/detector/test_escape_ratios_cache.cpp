// The escape-ratio cache file: storing and finding sets again by their
// crystal, the file's own attributes, and files and groups that are not
// what they should be.

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <hdf5.h>
#include <libxml/xmlmemory.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "detector_test_support.h"
#include "qel_aux.h"
#include "qel_xml.h"
#include "support/disk_full.h"
#include "support/test_files.h"
#include "support/test_hdf5.h"

namespace {

using qel_test::read_file;

// The default input with an iron sample and the given crystal layers.
QelInputPtr with_crystal(const std::vector<TestLayer> &crystal, double sample_thickness = 0.1) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.87, sample_thickness}});
  qel_detector &d = *input->detector;
  // The default input comes with its own crystal. The contents of its layers are released first,
  // since freeing the array alone would lose them.
  for (int k = 0; k < d.n_crystal_layers; ++k) qel_free_layer(&d.crystal_layers[k]);
  g_free(d.crystal_layers);
  d.n_crystal_layers = static_cast<int>(crystal.size());
  // Zeroed memory gives the layers a defined state before they are filled. For an empty crystal
  // GLib returns NULL here, the layer count is 0 and the loop below does nothing.
  d.crystal_layers = static_cast<qel_layer *>(g_malloc0_n(crystal.size(), sizeof(qel_layer)));
  for (std::size_t k = 0; k < crystal.size(); ++k) qel_test_fill_layer(d.crystal_layers[k], crystal[k]);
  return input;
}

const TestLayer silicon{{14}, {1.0}, 2.33, 0.5};
const TestLayer germanium{{32}, {1.0}, 5.32, 0.3};

// Gives the XML text of the whole input, under which a set is stored. The sample and geometry are
// in it too, so finding a set cannot be a plain comparison of these texts.
std::string key_of(qel_input *input) {
  char *text = nullptr;
  // EXPECT rather than ASSERT, because the fatal form returns without a value and works only in
  // void functions. A null text is therefore handled on the next line.
  EXPECT_EQ(qel_write_input_xml_to_string(&text, input), 1);
  std::string key = text != nullptr ? text : "";
  xmlFree(text);
  return key;
}

// A set keyed by the input, its values telling which one it is.
EscapeRatiosPtr ratios_for(qel_input *input, double marker) {
  const std::string key = key_of(input);
  EscapeRatiosPtr r = make_escape_ratios({14}, 4, 1.0, 1.0, 3, 0.1, 0.1, key.c_str());
  // The first value of this table is the marker itself, so a test can tell from
  // fluo_escape_ratios[0] which of several stored sets came back. The running index makes swapped
  // or shifted values visible.
  for (int i = 0; i < 4 * QEL_ESCAPE_RATIOS_N_LINES; ++i) r->fluo_escape_ratios[i] = marker + i;
  for (int i = 0; i < 4 * 3; ++i) r->compton_escape_ratios[i] = 2.0 * marker + i;
  return r;
}

// Gives each test a cache file of its own, named after the test, so that tests running at the same
// time do not disturb one another.
class EscapeRatiosCache : public testing::Test {
 protected:
  std::string path;

  void SetUp() override {
    ASSERT_EQ(qel_xmlLoadCatalog(), 1);
    qel_init_hdf5();
    path = std::string(QEL_TEST_BINARY_DIR) + "/escape-" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + ".h5";
    // An aborted earlier run may have left a cache or backup behind, which would change what a
    // test finds.
    remove_all();
  }
  void TearDown() override { remove_all(); }
  void remove_all() {
    for (const char *suffix : {"", ".bak", ".bak.1"}) g_remove((path + suffix).c_str());
  }

  // Keeps the two outcomes apart: a result of 0 is an error, while 1 with a null record means that
  // the file was usable but holds no match. The record is handed to a smart pointer, so tests need
  // not free it.
  std::pair<int, EscapeRatiosPtr> find(qel_input *input) {
    qel_escape_ratios *found = nullptr;
    const int result = qel_find_escape_ratios_match(path.c_str(), input, &found, plain_options());
    return {result, EscapeRatiosPtr(found)};
  }
  // A failed ASSERT in a helper leaves only the helper. The failure is recorded, but the calling
  // test goes on.
  void store(qel_escape_ratios *r) { ASSERT_EQ(qel_update_escape_ratios_hdf5_file(path.c_str(), r), 1); }
  // Stored sets are groups directly under the root, so the number of root links is the number of
  // sets.
  int group_count() { return qel_test_root_link_count(path); }
};

TEST_F(EscapeRatiosCache, StoredSetIsFoundForAnyInputWithTheSameCrystal) {
  ASSERT_EQ(qel_create_empty_escape_ratios_hdf5_file(path.c_str()), 1);
  EXPECT_EQ(qel_get_hdf5_kind(path.c_str()), QEL_HDF5_ESCAPE_RATIOS);
  QelInputPtr stored_input = with_crystal({silicon});
  EscapeRatiosPtr stored = ratios_for(stored_input.get(), 1.0);
  store(stored.get());

  // Another sample, geometry and excitation: the crystal alone counts.
  QelInputPtr current = with_crystal({silicon}, 2.0);
  current->geometry->d_sample_source = 3.0;
  current->excitation->discrete[0].energy = 17.4;
  auto [result, found] = find(current.get());
  ASSERT_EQ(result, 1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->n_elements, 1);
  EXPECT_EQ(found->Z[0], 14);
  ASSERT_EQ(found->n_fluo_input_energies, 4);
  ASSERT_EQ(found->n_compton_input_energies, 4);
  ASSERT_EQ(found->n_compton_output_energies, 3);
  // The bytes are compared, not the values within a tolerance: storing and reading back must not
  // change a single bit.
  EXPECT_EQ(0, std::memcmp(found->fluo_escape_ratios, stored->fluo_escape_ratios,
                           sizeof(double) * 4 * QEL_ESCAPE_RATIOS_N_LINES));
  EXPECT_EQ(0, std::memcmp(found->compton_escape_ratios, stored->compton_escape_ratios, sizeof(double) * 12));
  EXPECT_EQ(0, std::memcmp(found->fluo_escape_input_energies, stored->fluo_escape_input_energies, sizeof(double) * 4));
  EXPECT_EQ(
      0, std::memcmp(found->compton_escape_input_energies, stored->compton_escape_input_energies, sizeof(double) * 4));
  EXPECT_EQ(0, std::memcmp(found->compton_escape_output_energies, stored->compton_escape_output_energies,
                           sizeof(double) * 3));
  EXPECT_STREQ(found->qel_input_string, stored->qel_input_string);
  // A record from the cache holds two input-energy arrays.
  EXPECT_NE(found->fluo_escape_input_energies, found->compton_escape_input_energies);
}

// Ratios computed from older atomic data are never matched, so they are
// computed anew; the new entry is found from then on.
TEST_F(EscapeRatiosCache, EntriesOfOlderAtomicDataAreNotMatched) {
  ASSERT_EQ(qel_create_empty_escape_ratios_hdf5_file(path.c_str()), 1);
  QelInputPtr input = with_crystal({silicon});
  EscapeRatiosPtr ratios = ratios_for(input.get(), 1.0);
  store(ratios.get());
  // The group's name is not chosen by the test, so it is read back to address the entry when its
  // revision is changed.
  const std::vector<std::string> names = qel_test_root_link_names(path);
  ASSERT_EQ(names.size(), 1u);
  // Both revisions lie below 2, the one that write_set gives to a group that is to be accepted.
  for (int stale : {0, 1}) {
    qel_test_set_entry_revision(path, names[0], stale);
    auto [result, found] = find(input.get());
    // An outdated entry is no error: the caller gets 1 and no record, just as for a crystal that
    // was not stored.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(found, nullptr) << "revision " << stale;
  }
  store(ratios.get());
  auto [result, found] = find(input.get());
  EXPECT_EQ(result, 1);
  EXPECT_NE(found, nullptr);
}

TEST_F(EscapeRatiosCache, NewestMatchingSetIsFoundFirst) {
  ASSERT_EQ(qel_create_empty_escape_ratios_hdf5_file(path.c_str()), 1);
  QelInputPtr si = with_crystal({silicon});
  QelInputPtr ge = with_crystal({germanium});
  EscapeRatiosPtr first = ratios_for(si.get(), 1.0);
  EscapeRatiosPtr other = ratios_for(ge.get(), 2.0);
  // The first and the newest set have the same key and differ only in their marker, 1.0 against
  // 3.0.
  EscapeRatiosPtr newest = ratios_for(si.get(), 3.0);
  store(first.get());
  store(other.get());
  store(newest.get());
  // Storing appends and does not replace: both silicon sets are still in the file, so the search
  // order decides which one is returned.
  EXPECT_EQ(group_count(), 3);

  auto [r1, found_si] = find(si.get());
  ASSERT_EQ(r1, 1);
  ASSERT_NE(found_si, nullptr);
  // The germanium set lies between the two silicon ones, so a search that simply took the first or
  // the last group could not satisfy both this check and the one for germanium.
  EXPECT_EQ(found_si->fluo_escape_ratios[0], 3.0);
  auto [r2, found_ge] = find(ge.get());
  ASSERT_NE(found_ge, nullptr);
  EXPECT_EQ(found_ge->fluo_escape_ratios[0], 2.0);

  // Two silicon layers of the same elements are another crystal.
  QelInputPtr double_si = with_crystal({silicon, silicon});
  auto [r3, none] = find(double_si.get());
  EXPECT_EQ(r3, 1);
  EXPECT_EQ(none, nullptr);
}

TEST_F(EscapeRatiosCache, CrystalGivenWithMoreDigitsThanItsKeyTextFindsItsEntry) {
  ASSERT_EQ(qel_create_empty_escape_ratios_hdf5_file(path.c_str()), 1);
  TestLayer fine = silicon;
  // The key holds numbers as text with fewer digits than given here, so the stored crystal reads
  // back slightly different from this one. If that rounding counted as a difference, such a
  // crystal would miss its own entry and its ratios would be computed again on every run.
  fine.thickness = 0.0123456789;
  fine.density = 2.3301234567;
  QelInputPtr input = with_crystal({fine});
  EscapeRatiosPtr stored = ratios_for(input.get(), 1.0);
  store(stored.get());
  auto [result, found] = find(input.get());
  ASSERT_EQ(result, 1);
  EXPECT_NE(found, nullptr);
}

TEST(EscapeRatiosMatch, ComparesOnlyTheCrystalWithinTolerances) {
  struct Case {
    // Names the case in the failure message, as all of them run through the same check.
    const char *what;
    // Alters a copy of the mixed crystal, which is then compared with the unaltered one.
    std::function<void(std::vector<TestLayer> &)> change;
    int match;
  };
  const TestLayer mixed{{14, 32}, {0.25, 0.75}, 4.0, 0.2};
  // Changes of 5e-11 lie within the tolerance of 1e-10 and changes of 1e-9 outside it. For
  // thickness and density it is relative, for weight fractions absolute: adding 5e-11 to the
  // fraction 0.25 is a relative change of 2e-10 and must still match.
  const Case cases[] = {
      {"same", [](auto &) {}, 1},
      {"thickness within 1e-10 relative", [](auto &c) { c[0].thickness *= 1.0 + 5e-11; }, 1},
      {"thickness beyond", [](auto &c) { c[0].thickness *= 1.0 + 1e-9; }, 0},
      {"density within", [](auto &c) { c[0].density *= 1.0 - 5e-11; }, 1},
      {"density beyond", [](auto &c) { c[0].density *= 1.0 - 1e-9; }, 0},
      {"fraction within 1e-10", [](auto &c) { c[0].weight[0] += 5e-11; }, 1},
      {"fraction beyond", [](auto &c) { c[0].weight[0] += 1e-9; }, 0},
      {"element differs", [](auto &c) { c[0].Z[1] = 31; }, 0},
      {"element order", [](auto &c) { std::swap(c[0].Z[0], c[0].Z[1]); }, 0},
      {"element count",
       [](auto &c) {
         // Density and thickness stay as they were, so only the composition can cause the
         // mismatch.
         c[0] = {{14}, {1.0}, 4.0, 0.2};
       },
       0},
      {"layer count", [&mixed](auto &c) { c.push_back(mixed); }, 0},
  };
  for (const Case &c : cases) {
    std::vector<TestLayer> crystal = {mixed};
    c.change(crystal);
    QelInputPtr A = with_crystal({mixed});
    QelInputPtr B = with_crystal(crystal);
    EXPECT_EQ(qel_check_escape_ratios_match(A.get(), B.get()), c.match) << c.what;
  }
  // Two crystals without layers have nothing to differ in and count as equal.
  QelInputPtr none_a = with_crystal({});
  QelInputPtr none_b = with_crystal({});
  EXPECT_EQ(qel_check_escape_ratios_match(none_a.get(), none_b.get()), 1);
}

// A file with the root attributes given (a kind of nullptr: none).
void write_file(const std::string &path, const char *kind, const double *version) {
  // Writes a file that is valid HDF5 whatever its attributes say, so the tests that use it reach
  // the checks of kind and version rather than failing at opening.
  hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  qel_test_write_root_attributes(file, kind, version);
  // Something of the user's, to see it kept.
  qel_test_write_doubles(file, "user data", {1.0, 2.0, 3.0});
  // The file must be closed before a test reads its bytes or lets the cache code open it.
  H5Fclose(file);
}

TEST_F(EscapeRatiosCache, FileWithoutKindOrVersionIsMovedAsideNotDeleted) {
  const double version = 5.0;
  struct Case {
    const char *kind;
    const double *version;
    const char *message;
  };
  const Case cases[] = {{nullptr, &version, "does not contain the kind tag"},
                        {QEL_HDF5_ESCAPE_RATIOS_KIND, nullptr, "does not contain the version tag"}};
  for (const Case &c : cases) {
    // The backup of the previous case has to go, or the name ending in .bak would already be taken
    // when the next file is moved aside.
    remove_all();
    write_file(path, c.kind, c.version);
    // The bytes before the search are the reference for the backup: the file must be moved as it
    // is, not rewritten.
    const std::string before = read_file(path);
    QelInputPtr input = with_crystal({silicon});
    testing::internal::CaptureStderr();
    auto [result, found] = find(input.get());
    const std::string err = testing::internal::GetCapturedStderr();
    // The search succeeds without a match, so a caller can go on to compute the ratios and store
    // them in the new cache.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(found, nullptr);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find(path + ".bak"), std::string::npos) << err;
    EXPECT_EQ(read_file(path + ".bak"), before);
    EXPECT_EQ(qel_get_hdf5_kind(path.c_str()), QEL_HDF5_ESCAPE_RATIOS);
    // The dataset that write_file put under the root would count as one link. Zero shows that a
    // new file stands here, not the old one with its missing attribute added.
    EXPECT_EQ(group_count(), 0);
  }
}

TEST_F(EscapeRatiosCache, CacheOfAnOlderVersionIsMadeAnew) {
  // The other tests write version 5.0 where the version is not to be the problem.
  const double old_version = 4.1;
  write_file(path, QEL_HDF5_ESCAPE_RATIOS_KIND, &old_version);
  QelInputPtr input = with_crystal({silicon});
  testing::internal::CaptureStderr();
  auto [result, found] = find(input.get());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(found, nullptr);
  EXPECT_NE(err.find("is not compatible with this version of QEL-VOX"), std::string::npos) << err;
  EXPECT_EQ(qel_get_hdf5_kind(path.c_str()), QEL_HDF5_ESCAPE_RATIOS);
  // The user data written above is gone from the root, so the file was made anew and not merely
  // marked with the current version.
  EXPECT_EQ(group_count(), 0);
}

TEST_F(EscapeRatiosCache, FileOfAnotherKindOrNoHdf5FileIsAnErrorAndStaysUntouched) {
  const double version = 5.0;
  QelInputPtr input = with_crystal({silicon});
  // The first round uses a proper HDF5 file whose tag names another kind, the second a plain text
  // file. Unlike a missing tag, either suggests that the path itself is wrong, so nothing may be
  // replaced or moved.
  for (bool hdf5 : {true, false}) {
    remove_all();
    if (hdf5) {
      write_file(path, "QEL_HDF5_SOLID_ANGLES", &version);
    } else {
      // A length of -1 tells GLib that the text ends at its null character.
      g_file_set_contents(path.c_str(), "not a cache\n", -1, nullptr);
    }
    const std::string before = read_file(path);
    testing::internal::CaptureStderr();
    auto [result, found] = find(input.get());
    const std::string err = testing::internal::GetCapturedStderr();
    // An error, not a missing match: the caller must not go on to store a set in this file.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(found, nullptr);
    // Comparing inside EXPECT_TRUE keeps the binary contents of both files out of the failure
    // message.
    EXPECT_TRUE(read_file(path) == before) << "the cache changed";
    EXPECT_FALSE(g_file_test((path + ".bak").c_str(), G_FILE_TEST_EXISTS));
    if (hdf5) {
      EXPECT_NE(err.find("Expected QEL_HDF5_ESCAPE_RATIOS but found QEL_HDF5_SOLID_ANGLES\nAborting\n"),
                std::string::npos)
          << err;
    } else {
      // The whole text is compared, so HDF5's own error report must not appear beside the message.
      EXPECT_EQ(err, "Cannot open file " + path + " for reading\n");
    }
  }
}

// ---- Damaged groups -----------------------------------------------------------

// The datasets of a stored set, as a damaged or foreign writer might
// have laid them out.
struct StoredSet {
  // The default sizes fit together: one element, four input energies, 109 line slots and three
  // Compton output energies. Dimensions are in HDF5 order, slowest first, so fluo_dims is energy,
  // line, element and compton_dims is output energy, input energy. A test damages one aspect and
  // leaves the rest sound.
  std::vector<hsize_t> elements_dims = {1};
  std::vector<hsize_t> fluo_dims = {4, 109, 1};
  std::vector<hsize_t> fluo_in_dims = {4};
  std::vector<hsize_t> compton_dims = {3, 4};
  std::vector<hsize_t> compton_in_dims = {4};
  std::vector<hsize_t> compton_out_dims = {3};
  bool descending_fluo_energies = false;
};

void write_doubles(hid_t group, const char *name, const std::vector<hsize_t> &dims, bool descending = false) {
  hsize_t n = 1;
  for (hsize_t d : dims) n *= d;
  std::vector<double> values(n);
  // The values run 1, 2, 3 and so on, or 10, 9, 8 when descending. The same numbers serve for
  // ratios and energies, since only the sizes and the order of the energies matter here.
  for (hsize_t i = 0; i < n; ++i) values[i] = descending ? 10.0 - static_cast<double>(i) : 1.0 + static_cast<double>(i);
  hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  hid_t d = H5Dcreate2(group, name, H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(d);
  H5Sclose(space);
}

void write_set(const std::string &path, const std::string &key, const StoredSet &s) {
  // The file must already exist as an empty cache, so that its kind and version are right and the
  // search gets as far as the group.
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  hid_t group = H5Gcreate2(file, "someone 2020-01-01T00:00:00Z", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  // The number of elements is the product of the dimensions for rank 2, so the buffer is large
  // enough for what HDF5 reads from it.
  std::vector<int> Z(s.elements_dims.size() == 1 ? s.elements_dims[0] : s.elements_dims[0] * s.elements_dims[1], 14);
  hid_t space = H5Screate_simple(static_cast<int>(s.elements_dims.size()), s.elements_dims.data(), nullptr);
  hid_t d = H5Dcreate2(group, "elements", H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, Z.data());
  H5Dclose(d);
  H5Sclose(space);
  write_doubles(group, "fluo escape ratios", s.fluo_dims);
  write_doubles(group, "fluo escape input energies", s.fluo_in_dims, s.descending_fluo_energies);
  write_doubles(group, "compton escape ratios", s.compton_dims);
  write_doubles(group, "compton escape input energies", s.compton_in_dims);
  write_doubles(group, "compton escape output energies", s.compton_out_dims);
  // One more than the length, so that the terminating null character is stored with the text.
  const hsize_t text_dims[1] = {key.size() + 1};
  space = H5Screate_simple(1, text_dims, nullptr);
  d = H5Dcreate2(group, "qel_input_string", H5T_NATIVE_SCHAR, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(d, H5T_NATIVE_SCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, key.c_str());
  H5Dclose(d);
  H5Sclose(space);
  // Without the current revision the group would be passed over as outdated, and its damage would
  // never be noticed.
  qel_test_set_atomic_data_revision(group, 2);
  H5Gclose(group);
  H5Fclose(file);
}

TEST_F(EscapeRatiosCache, GroupWhoseDatasetsDoNotFitIsRefused) {
  struct Case {
    const char *what;
    std::function<void(StoredSet &)> damage;
    const char *message;
  };
  // The sound case comes first and shows that write_set lays out a set the search accepts. The
  // refusals that follow are then due to the damage and not to the way the test writes.
  const Case cases[] = {
      {"sound", [](StoredSet &) {}, nullptr},
      {"elements of rank 2",
       [](StoredSet &s) {
         s.elements_dims = {1, 1};
       },
       "Number of dimensions of elements must be equal to 1"},
      {"fluo of rank 2",
       [](StoredSet &s) {
         s.fluo_dims = {4, 109};
       },
       "Number of dimensions of fluo escape ratios must be equal to 3"},
      {"108 line slots",
       [](StoredSet &s) {
         s.fluo_dims = {4, 108, 1};
       },
       "109 line slots"},
      {"fluo for two elements",
       [](StoredSet &s) {
         // The list of elements still holds one entry, so the last dimension contradicts it.
         s.fluo_dims = {4, 109, 2};
       },
       "109 line slots"},
      {"fluo energies too few", [](StoredSet &s) { s.fluo_in_dims = {3}; }, "fluo escape input energies do not fit"},
      {"fluo energies descending", [](StoredSet &s) { s.descending_fluo_energies = true; }, "not ascending"},
      {"compton of rank 3",
       [](StoredSet &s) {
         s.compton_dims = {3, 4, 1};
       },
       "Number of dimensions of compton escape ratios must be equal to 2"},
      {"one compton output energy",
       [](StoredSet &s) {
         // Both sizes shrink together. If only one did, the sizes would disagree and a different
         // message would come first or instead; here the count itself is what is wrong.
         s.compton_dims = {1, 4};
         s.compton_out_dims = {1};
       },
       "fewer than two compton escape output energies"},
      {"compton input energies too many", [](StoredSet &s) { s.compton_in_dims = {5}; },
       "compton escape input energies do not fit"},
      {"compton output energies too few", [](StoredSet &s) { s.compton_out_dims = {2}; },
       "compton escape output energies do not fit"},
  };
  QelInputPtr input = with_crystal({silicon});
  // The stored key comes from the very input that is searched for, so the crystal matches and the
  // datasets have to be read.
  const std::string key = key_of(input.get());
  for (const Case &c : cases) {
    remove_all();
    ASSERT_EQ(qel_create_empty_escape_ratios_hdf5_file(path.c_str()), 1);
    StoredSet set;
    c.damage(set);
    write_set(path, key, set);
    testing::internal::CaptureStderr();
    auto [result, found] = find(input.get());
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.message == nullptr) {
      EXPECT_EQ(result, 1) << err;
      EXPECT_NE(found, nullptr);
    } else {
      // A damaged group that matches ends the search with an error; it is not skipped like an
      // outdated one.
      EXPECT_EQ(result, 0) << c.what;
      EXPECT_EQ(found, nullptr) << c.what;
      EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    }
  }
}

// ---- Appending and the file's place ------------------------------------------------

TEST_F(EscapeRatiosCache, AppendingReportsFailureAndLeavesNoGroup) {
  QelInputPtr input = with_crystal({silicon});
  EscapeRatiosPtr r = ratios_for(input.get(), 1.0);
  testing::internal::CaptureStderr();
  // Appending does not create a missing file; that is left to the function that makes an empty
  // cache.
  EXPECT_EQ(qel_update_escape_ratios_hdf5_file(path.c_str(), r.get()), 0);  // no file
  g_file_set_contents(path.c_str(), "not a cache\n", -1, nullptr);
  EXPECT_EQ(qel_update_escape_ratios_hdf5_file(path.c_str(), r.get()), 0);
  EXPECT_EQ(read_file(path), "not a cache\n");
  g_remove(path.c_str());
  ASSERT_EQ(qel_create_empty_escape_ratios_hdf5_file(path.c_str()), 1);
  // The record's arrays keep their size; only the count is lowered, so the refusal comes from the
  // check of the count.
  r->n_compton_output_energies = 1;  // no bin width
  EXPECT_EQ(qel_update_escape_ratios_hdf5_file(path.c_str(), r.get()), 0);
  // The text is dropped: capturing serves only to keep the expected messages out of the test
  // output.
  testing::internal::GetCapturedStderr();
  // The refusal must come before a group is created, or be undone, as a half-written group would
  // be met by later searches.
  EXPECT_EQ(group_count(), 0);
}

// The disk fills up while a set is appended, at once or part way: the
// cache stays byte for byte as it was, still finds its set, and no file is
// left beside it.
TEST_F(EscapeRatiosCache, AFullDiskLeavesTheCacheAsItWas) {
  QelInputPtr input = with_crystal({silicon});
  ASSERT_EQ(qel_create_empty_escape_ratios_hdf5_file(path.c_str()), 1);
  EscapeRatiosPtr first = ratios_for(input.get(), 1.0);
  store(first.get());
  const std::string before = read_file(path);
  // The simulated full disk is told the file by its name without the directory.
  const std::string name = std::filesystem::path(path).filename().string();
  // Not 0: HDF5 itself loses a few bytes when the very first write of
  // opening a file fails.
  for (long long budget : {100LL, 3000LL}) {
    SCOPED_TRACE(budget);
    // Marker 5.0 against the stored 1.0 lets the last check tell which of the two sets the cache
    // returns.
    EscapeRatiosPtr second = ratios_for(input.get(), 5.0);
    // The budget is the number of bytes that can still be written: 100 runs out almost at once,
    // 3000 after part of the set.
    disk_full::arm(name.c_str(), budget);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qel_update_escape_ratios_hdf5_file(path.c_str(), second.get()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // Writing must work normally again before the checks, and before the next round arms its own
    // budget.
    disk_full::disarm();
    EXPECT_NE(err.find(path), std::string::npos) << err;  // a message names the cache
    EXPECT_TRUE(read_file(path) == before) << "the cache changed";
    // The name carries the process number. A file left under it would show that the failed append
    // did not clean up after itself.
    EXPECT_FALSE(g_file_test((path + ".new-" + std::to_string(getpid())).c_str(), G_FILE_TEST_EXISTS));
  }
  auto [result, found] = find(input.get());
  ASSERT_EQ(result, 1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->fluo_escape_ratios[0], 1.0);
}

TEST_F(EscapeRatiosCache, DefaultPathLiesInTheUserDataDirectoryAndIsCreated) {
  // The test replaces the default cache: only a user data directory of
  // the test tree (as CTest sets it) may be touched.
  if (std::string(g_get_user_data_dir()).find("/tests/home/") == std::string::npos)
    GTEST_SKIP() << "user data directory outside the test tree";
  char *default_path = nullptr;
  // A null path asks for the default one. With 0 as the last argument only the path is filled in,
  // and with 1 the file is made as well if it is missing.
  ASSERT_EQ(qel_get_escape_ratios_file(&default_path, 0), 1);
  ASSERT_NE(default_path, nullptr);
  gchar *expected = g_build_filename(g_get_user_data_dir(), "QEL-VOX", "qelvox-escape-ratios.h5", nullptr);
  EXPECT_STREQ(default_path, expected);
  g_free(expected);
  // Removing a cache left from an earlier run makes sure that the next call really has to create
  // it.
  g_remove(default_path);
  // The pointer is no longer null, so this call also goes through the handling of a given path.
  ASSERT_EQ(qel_get_escape_ratios_file(&default_path, 1), 1);
  EXPECT_EQ(qel_get_hdf5_kind(default_path), QEL_HDF5_ESCAPE_RATIOS);
  // The path is released with free, while the expected one, built by GLib, goes to g_free.
  free(default_path);

  // A given path is kept; its directory is made.
  const std::string dir = std::string(QEL_TEST_BINARY_DIR) + "/escape-cache-dir";
  // The path is passed by address and released with free below, so it has to be a heap copy and
  // not the string's own buffer.
  char *given = strdup((dir + "/cache.h5").c_str());
  // The file goes first, since a directory can only be removed when it is empty. The call below
  // then has to make both.
  g_remove(given);
  g_rmdir(dir.c_str());
  ASSERT_EQ(qel_get_escape_ratios_file(&given, 1), 1);
  EXPECT_EQ(std::string(given), dir + "/cache.h5");
  EXPECT_EQ(qel_get_hdf5_kind(given), QEL_HDF5_ESCAPE_RATIOS);
  g_remove(given);
  g_rmdir(dir.c_str());
  free(given);
}

}  // namespace
