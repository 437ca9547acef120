// Shared utilities: line names, HDF5 kinds, installation paths, seeds,
// comparators, index sort, matrices, compound conversion, version text.

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <hdf5.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qel_aux.h"
#include "qel_data.h"
#include "qel_lines.h"
#include "qel_main.h"
#include "qel_random.h"
#include "qel_registry_win.h"

TEST(LineNames, SlotsFollowTheLibraryCodes) {
  // Slot 0 has an empty name; real names start at slot 1, matching the history arrays, which also
  // count slots from 1.
  EXPECT_STREQ(qel_lines[0], "");
  EXPECT_STREQ(qel_lines[1], "KL1");
  EXPECT_STREQ(qel_lines[3], "KL3");
  EXPECT_STREQ(qel_lines[29], "KP5");
  EXPECT_STREQ(qel_lines[30], "L1L2");
  EXPECT_STREQ(qel_lines[90], "L3M5");
  EXPECT_STREQ(qel_lines[113], "L3Q1");
  EXPECT_STREQ(qel_lines[383], "P3P5");
  EXPECT_STREQ(qel_lines[QEL_LINE_RAYLEIGH], "Rayleigh");
  EXPECT_STREQ(qel_lines[QEL_LINE_COMPTON], "Compton");
  std::set<std::string> names;
  for (int s = 1; s < QEL_LINES_SLOTS; s++) {
    // Index 9 must hold a terminator, so a name can have at most 9 characters.
    EXPECT_EQ(qel_lines[s][9], '\0');
    names.insert(qel_lines[s]);
  }
  // The set drops repeats, so two slots sharing a name would bring the size below 385.
  EXPECT_EQ(names.size(), 385u);
}

namespace {

// Writes an HDF5 file whose root carries the given attributes.
void write_kind_file(const std::string &path, const char *kind, size_t kind_bytes, const double *version) {
  // Either attribute is left out when its pointer is null. This gives the test files without a
  // kind or without a version.
  qel_init_hdf5();
  hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  // A failed ASSERT leaves only this helper, which must return void for it; the calling test goes
  // on.
  ASSERT_GE(file, 0);
  hid_t scalar = H5Screate(H5S_SCALAR);
  if (kind != nullptr) {
    hid_t type = H5Tcopy(H5T_C_S1);
    // The size sets how many bytes H5Awrite() reads from kind, so the text must provide at least
    // that many. It also decides whether a terminating NUL reaches the file.
    H5Tset_size(type, kind_bytes);
    hid_t attribute = H5Acreate2(file, "kind", type, scalar, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attribute, type, kind);
    H5Aclose(attribute);
    H5Tclose(type);
  }
  if (version != nullptr) {
    hid_t attribute = H5Acreate2(file, "version", H5T_NATIVE_DOUBLE, scalar, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attribute, H5T_NATIVE_DOUBLE, version);
    H5Aclose(attribute);
  }
  // HDF5 keeps a file open while identifiers in it are open, so the attributes are closed before
  // the file, which is read again right after.
  H5Sclose(scalar);
  H5Fclose(file);
}

// A sized array is filled up with NULs, here 18 after the 22 characters. Passing a plain literal
// with a size of 40 would read past its end.
constexpr char padded_escape_ratios_kind[40] = "QEL_HDF5_ESCAPE_RATIOS";
constexpr char padded_data_kind[15] = "QEL_HDF5_DATA";

// One file to write and the kind it must be read as. With has_version false the version value is
// ignored and no attribute is written.
struct KindCase {
  const char *kind;
  size_t bytes;  // 0: the name with its NUL
  double version;
  bool has_version;
  int expected;
};

}  // namespace

TEST(HDF5Kind, RecognisesKindsAndLowestVersions) {
  const std::string dir = QEL_TEST_BINARY_DIR;
  // The first rows stand on both sides of a lowest version: 3.0 is refused and 3.1 accepted for
  // solid angles, 4.1 and 4.2 for escape ratios. A correct name without a version is refused too.
  const std::vector<KindCase> cases = {
      {"QEL_HDF5_SOLID_ANGLES", 0, 3.0, true, QEL_HDF5_INVALID},
      {"QEL_HDF5_SOLID_ANGLES", 0, 3.1, true, QEL_HDF5_SOLID_ANGLES},
      {"QEL_HDF5_ESCAPE_RATIOS", 0, 4.1, true, QEL_HDF5_INVALID},
      {"QEL_HDF5_ESCAPE_RATIOS", 0, 4.2, true, QEL_HDF5_ESCAPE_RATIOS},
      {"QEL_HDF5_DATA", 0, 5.0, true, QEL_HDF5_DATA},
      {"QEL_HDF5_DATA", 0, 0.0, false, QEL_HDF5_INVALID},
      {"QEL_HDF5_DATA", 13, 5.0, true, QEL_HDF5_INVALID},            // no NUL stored
      {"QEL_HDF5_DATA_AND_MORE", 0, 5.0, true, QEL_HDF5_INVALID},    // text goes on
      // Stored with NULs after the terminating one: still the same name.
      {padded_escape_ratios_kind, sizeof padded_escape_ratios_kind, 4.2, true, QEL_HDF5_ESCAPE_RATIOS},
      {padded_data_kind, sizeof padded_data_kind, 5.0, true, QEL_HDF5_DATA},
      {nullptr, 0, 5.0, true, QEL_HDF5_INVALID},
  };
  int i = 0;
  for (const KindCase &c : cases) {
    const std::string path = dir + "/kind-" + std::to_string(i++) + ".h5";
    // A size of 0 stands for the text and its NUL, so "QEL_HDF5_DATA" takes 14 bytes. The row with
    // 13 stores the letters alone.
    const size_t bytes = c.kind == nullptr ? 0 : (c.bytes != 0 ? c.bytes : std::strlen(c.kind) + 1);
    write_kind_file(path, c.kind, bytes, c.has_version ? &c.version : nullptr);
    EXPECT_EQ(qel_get_hdf5_kind(path.c_str()), c.expected) << path << " " << (c.kind ? c.kind : "(none)");
  }
  const std::string text = dir + "/not-hdf5.h5";
  // The length -1 makes GLib measure the text itself. A file that isn't HDF5 and a file that
  // doesn't exist must both come back as invalid.
  ASSERT_TRUE(g_file_set_contents(text.c_str(), "plain text\n", -1, nullptr));
  EXPECT_EQ(qel_get_hdf5_kind(text.c_str()), QEL_HDF5_INVALID);
  EXPECT_EQ(qel_get_hdf5_kind((dir + "/missing.h5").c_str()), QEL_HDF5_INVALID);
  EXPECT_NE(QEL_H5T_NATIVE_DOUBLE, 0);
}

TEST(Registry, EveryKindResolvesBesideTheLibrary) {
  // The loop depends on the kinds being consecutive integers between these two constants.
  for (int kind = QEL_REGISTRY_WIN_DATA; kind <= QEL_REGISTRY_WIN_OPENCL_LIB; kind++) {
    char *path = nullptr;
    ASSERT_EQ(qel_registry_win_query(kind, &path), 1) << kind;
    EXPECT_EQ(std::string(path).rfind(QEL_STAGE_DIR, 0), 0u) << path;
    g_free(path);
  }
  char *share = nullptr;
  ASSERT_EQ(qel_registry_win_query(QEL_REGISTRY_WIN_SHARE, &share), 1);
  EXPECT_EQ(std::string(share), std::string(QEL_STAGE_DIR) + "/share/qelvox");
  g_free(share);
  // An unknown kind is reported on stderr and must leave the caller's pointer as it was, so a null
  // stays null.
  char *none = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(qel_registry_win_query(10, &none), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid kind in qel_registry_win_query\n");
  EXPECT_EQ(none, nullptr);
}

TEST(Seeds, FilledFromManyThreadsAtOnce) {
  // Eight blocks of 64 make 512 seeds. Each thread writes to its own block, so the threads share
  // no memory in the test itself.
  std::vector<std::vector<uint32_t>> seeds(8, std::vector<uint32_t>(64));
  std::vector<std::thread> threads;
  for (auto &block : seeds)
    threads.emplace_back([&block] { EXPECT_EQ(qel_get_random_numbers(block.data(), block.size()), 1); });
  // All threads are joined before the blocks are read, since a thread could still be filling its
  // block.
  for (auto &t : threads) t.join();
  std::set<uint32_t> distinct;
  for (auto &block : seeds) distinct.insert(block.begin(), block.end());
  // The limit leaves room for a few chance repeats among 512 values. Two threads given the same
  // block would leave at most 448 distinct seeds and fail.
  EXPECT_GT(distinct.size(), 500u);
  EXPECT_EQ(qel_start_random_acquisition(), 1);
  EXPECT_EQ(qel_end_random_acquisition(), 1);
}

TEST(SmallOperations, MemoryAndComparators) {
  int value = 42;
  // A length of 0 or a null source gives a null pointer and no allocation.
  EXPECT_EQ(qel_memdup(&value, 0), nullptr);
  EXPECT_EQ(qel_memdup(nullptr, 4), nullptr);
  int *copy = static_cast<int *>(qel_memdup(&value, sizeof value));
  EXPECT_EQ(*copy, 42);
  qel_free(copy);

  qel_energy_discrete a{}, b{};
  a.energy = 10.0;
  // Energies 5e-10 apart count as equal, while 2e-9 apart they are ordered. The tolerance lies
  // between the two.
  b.energy = 10.0000000005;
  EXPECT_EQ(qel_cmp_struct_qel_energy_discrete(&a, &b), 0);
  b.energy = 10.000000002;
  EXPECT_EQ(qel_cmp_struct_qel_energy_discrete(&a, &b), -1);
  EXPECT_EQ(qel_cmp_struct_qel_energy_discrete(&b, &a), 1);
  qel_energy_continuous c{}, d{};
  c.energy = 5.0;
  d.energy = 4.0;
  EXPECT_EQ(qel_cmp_struct_qel_energy_continuous(&c, &d), 1);

  const char *words[] = {"pear", "apple"};
  // The comparator takes the addresses of the string pointers, as qsort() passes array elements,
  // and not the strings themselves.
  EXPECT_GT(compare_string(&words[0], &words[1]), 0);
  int x = 3, y = 7;
  EXPECT_LT(qel_cmp_int(&x, &y), 0);
}

// Both integer comparators order the whole range, the ends included, where
// a subtraction would overflow.
TEST(SmallOperations, IntegerComparatorsOrderTheWholeRange) {
  struct Case {
    int a, b, sign;
  };
  const Case cases[] = {
      {INT_MAX, -1, 1}, {-1, INT_MAX, -1}, {INT_MIN, 1, -1}, {1, INT_MIN, 1},
      {INT_MIN, INT_MAX, -1}, {INT_MAX, INT_MIN, 1}, {INT_MIN, INT_MIN, 0}, {5, 7, -1},
  };
  // Only the sign of a comparator's result matters to a sort, so any positive or negative value is
  // reduced to 1 or -1 first.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case &c : cases) {
    EXPECT_EQ(sign(c_int_cmp(&c.a, &c.b)), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(sign(qel_cmp_int(&c.a, &c.b)), c.sign) << c.a << " " << c.b;
  }
  std::vector<int> values = {INT_MAX, -1, INT_MIN, 0, 1};
  std::qsort(values.data(), values.size(), sizeof(int), c_int_cmp);
  EXPECT_EQ(values, (std::vector<int>{INT_MIN, -1, 0, 1, INT_MAX}));
}

TEST(SmallOperations, IndexSortIsAPermutation) {
  struct Case {
    std::vector<int> values;
    std::vector<int> expected;
  };
  // The result lists positions, not values. For 26, 8, 14 the smallest is at index 1, the next at
  // 2 and the largest at 0.
  const std::vector<Case> cases = {
      {{26, 8, 14}, {1, 2, 0}},
      {{8, 26, 8}, {0, 2, 1}},  // repeats keep their order and all indices
      {{5}, {0}},
  };
  for (const Case &c : cases) {
    std::vector<int> values = c.values;
    int *order = qel_sort_idl_int(values.data(), static_cast<int>(values.size()));
    EXPECT_EQ(std::vector<int>(order, order + values.size()), c.expected);
    qel_free(order);
  }
  // Empty input still returns an allocated array, with -1 as its first entry, so the caller frees
  // it as usual.
  int *none = qel_sort_idl_int(nullptr, 0);
  EXPECT_EQ(none[0], -1);
  qel_free(none);
}

TEST(SmallOperations, InverseMatrixAndSingularity) {
  double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  double *inverse = nullptr;
  ASSERT_EQ(qel_inverse_matrix(x, y, z, &inverse), 1);
  // Indices 0, 4 and 8 are the diagonal of a 3 by 3 matrix stored in nine values.
  for (int i = 0; i < 9; i++) EXPECT_DOUBLE_EQ(inverse[i], i % 4 == 0 ? 1.0 : 0.0);
  qel_free(inverse);

  // Columns (2,0,0), (1,1,0), (0,0,4): inverse entry (0,1) is -1/2, at 1*3+0.
  double p[3] = {2, 0, 0}, q[3] = {1, 1, 0}, r[3] = {0, 0, 4};
  ASSERT_EQ(qel_inverse_matrix(p, q, r, &inverse), 1);
  EXPECT_DOUBLE_EQ(inverse[0], 0.5);
  EXPECT_DOUBLE_EQ(inverse[3], -0.5);
  EXPECT_DOUBLE_EQ(inverse[8], 0.25);
  qel_free(inverse);

  // The second vector is twice the first, so no inverse exists. The call must also set inverse to
  // null, as it still holds the address freed above.
  double s[3] = {1, 2, 3}, t[3] = {2, 4, 6};
  testing::internal::CaptureStderr();
  EXPECT_EQ(qel_inverse_matrix(s, t, z, &inverse), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(inverse, nullptr);

  testing::internal::CaptureStdout();
  // The matrix is triangular, so its determinant is the product of the diagonal, 2 * 1 * 4 = 8.
  qel_determinant_matrix(p, q, r);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Determinant is: 8.000000\n");
}

TEST(SmallOperations, IndgenProgressAndVersion) {
  double *values = qel_dindgen(4);
  EXPECT_DOUBLE_EQ(values[3], 3.0);
  qel_free(values);
  testing::internal::CaptureStderr();
  EXPECT_EQ(qel_dindgen(0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "qel_dindgen requires a strictly positive argument\n");

  testing::internal::CaptureStdout();
  // The percentage is padded to three characters, which keeps the text the same width up to 100. A
  // negative value prints the message alone.
  qel_print_progress("Simulating interactions at", 7);
  qel_print_progress("Done", -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Simulating interactions at   7 %\nDone\n");

  char *version = qel_version_string();
  const std::string text = version;
  g_free(version);
  EXPECT_EQ(text.rfind("QEL-VOX 5.0\n\nCompiled with photabs ", 0), 0u);
  EXPECT_NE(text.find("libxml2 "), std::string::npos);
  EXPECT_LT(text.size(), 5120u);
}

TEST(SmallOperations, CompoundConversions) {
  int Z[] = {8, 14};
  double w[] = {0.53, 0.47};
  // This layer borrows the two local arrays, so it must not go to qel_free_layer(); only layers
  // made by the conversions do.
  qel_layer layer{2, Z, w, 2.2, 0.1};
  compoundData *cd = qel_layer2compoundData(&layer);
  ASSERT_EQ(cd->nElements, 2);
  EXPECT_EQ(cd->Elements[1], 14);
  qel_layer *back = compoundData2qel_layer(cd);
  EXPECT_DOUBLE_EQ(back->weight[0], 0.53);
  // qel_free_layer() releases the arrays inside the layer, and the structure itself needs the
  // separate qel_free().
  qel_free_layer(back);
  qel_free(back);
  pht::FreeCompoundData(cd);

  // A null layer is converted to a compound without elements, not to a null pointer, and it is
  // freed like the others.
  compoundData *empty = qel_layer2compoundData(nullptr);
  EXPECT_EQ(empty->nElements, 0);
  pht::FreeCompoundData(empty);

  compoundDataNIST *water = pht::GetCompoundDataNISTByName("Water, Liquid");
  ASSERT_NE(water, nullptr);
  qel_layer *liquid = compoundDataNIST2qel_layer(water);
  EXPECT_DOUBLE_EQ(liquid->density, water->density);
  EXPECT_EQ(liquid->n_elements, 2);
  qel_free_layer(liquid);
  qel_free(liquid);
  pht::FreeCompoundDataNIST(water);
}

// The database's group names are part of the library's interface: a program
// that reads the file itself links against them.
TEST(DatabaseGroupNames, AreExportedWithTheNamesOfTheFile) {
  EXPECT_STREQ(qelvox_aux::shell_names[0], "K shell");
  EXPECT_STREQ(qelvox_aux::shell_names[8], "M5 shell");
  EXPECT_STREQ(qelvox_aux::cascade_group_names[0], "No cascade effect");
  EXPECT_STREQ(qelvox_aux::cascade_group_names[3], "Full cascade effect");
  // Entries are found by atomic number and are two characters wide. The leading space of " 9" is
  // part of the group's name in the file, so a lookup with "9" would miss it.
  EXPECT_STREQ(qelvox_aux::elements[1], " 1");
  EXPECT_STREQ(qelvox_aux::elements[9], " 9");
  EXPECT_STREQ(qelvox_aux::elements[10], "10");
  EXPECT_STREQ(qelvox_aux::elements[94], "94");
}
