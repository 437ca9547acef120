// The stored layout of the physics database, read back with the HDF5 API
// from the test suite's database (built through the same code as
// qelvox-db): root attributes, group names and order, dataset ranks and
// extents, and the values the layout fixes.

#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qel_aux.h"
#include "qel_pht.h"
#include "support/test_database.h"

namespace {

// Opens the test database once, read-only, and lets all tests share that handle, so none of them
// may close it. Static helpers turn a path inside the file into extents, values, member names or a
// stored type, closing each HDF5 object they open. The tests compare these first with the fixed
// layout, then with relations between tables, and at the end with cross sections computed afresh
// by the physics functions.
class StoredDatabase : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    qel_init_hdf5();
    file_ = H5Fopen(qel_test_database_path(), H5F_ACC_RDONLY, H5P_DEFAULT);
  }
  static void TearDownTestSuite() {
    // The handle stays negative when the open failed, and there is then nothing to close.
    if (file_ >= 0) H5Fclose(file_);
  }
  // A fatal failure here keeps the test body from running, so the helpers are not reached with an
  // invalid handle.
  void SetUp() override { ASSERT_GE(file_, 0) << "no test database at " << qel_test_database_path(); }

  // Stored extents of a dataset, slowest first.
  static std::vector<hsize_t> extents(const std::string &path) {
    const hid_t d = H5Dopen2(file_, path.c_str(), H5P_DEFAULT);
    // A missing dataset gives an empty list, which shows up as a mismatch with the expected
    // extents.
    if (d < 0) return {};
    const hid_t s = H5Dget_space(d);
    // The rank is asked for first, because the next call fills one entry per dimension and needs
    // the room.
    std::vector<hsize_t> dims(static_cast<std::size_t>(H5Sget_simple_extent_ndims(s)));
    H5Sget_simple_extent_dims(s, dims.data(), nullptr);
    H5Sclose(s);
    H5Dclose(d);
    return dims;
  }
  static std::vector<double> doubles(const std::string &path) {
    std::vector<hsize_t> dims = extents(path);
    // The values come back as one flat row-major array: extents {2000, 400} give 800000 values,
    // with [i][j] at i * 400 + j.
    hsize_t n = 1;
    for (hsize_t e : dims) n *= e;
    std::vector<double> values(n);
    const hid_t d = H5Dopen2(file_, path.c_str(), H5P_DEFAULT);
    H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(d);
    return values;
  }
  // Member names of a group in creation order (the root, the element
  // groups and "Phi" track it), or in name order (the other groups, which
  // keep HDF5's defaults).
  static std::vector<std::string> members(const std::string &path, H5_index_t order = H5_INDEX_CRT_ORDER) {
    std::vector<std::string> names;
    const hid_t g = H5Gopen2(file_, path.c_str(), H5P_DEFAULT);
    H5G_info_t info;
    H5Gget_info(g, &info);
    for (hsize_t i = 0; i < info.nlinks; ++i) {
      char name[256] = {0};
      // Asking for creation order in a group that does not track it fails at once, which leaves
      // the list empty.
      if (H5Lget_name_by_idx(g, ".", order, H5_ITER_INC, i, name, sizeof name, H5P_DEFAULT) < 0) break;
      names.emplace_back(name);
    }
    H5Gclose(g);
    return names;
  }
  // Lets the tests write expected names in any order; plain byte order is also the order of HDF5's
  // name index.
  static std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::string> by_name(const std::string &path) { return members(path, H5_INDEX_NAME); }
  // The returned value is a type class, not a handle, although it travels as hid_t; the caller
  // must not close it.
  static hid_t datatype_class_and_size(const std::string &path, std::size_t &size) {
    const hid_t d = H5Dopen2(file_, path.c_str(), H5P_DEFAULT);
    const hid_t t = H5Dget_type(d);
    size = H5Tget_size(t);
    const hid_t cls = H5Tget_class(t);
    H5Tclose(t);
    H5Dclose(d);
    return cls;
  }

  static inline hid_t file_ = -1;
};

TEST_F(StoredDatabase, RootAttributes) {
  const hid_t kind = H5Aopen(file_, "kind", H5P_DEFAULT);
  ASSERT_GE(kind, 0);
  const hid_t type = H5Aget_type(kind);
  EXPECT_EQ(H5Tget_class(type), H5T_STRING);
  // 13 characters and the terminating NUL make 14, which is also the size the read buffer below
  // needs.
  EXPECT_EQ(H5Tget_size(type), 14u);
  EXPECT_EQ(H5Tget_strpad(type), H5T_STR_NULLTERM);
  const hid_t space = H5Aget_space(kind);
  EXPECT_EQ(H5Sget_simple_extent_type(space), H5S_SCALAR);
  char text[14];
  H5Aread(kind, type, text);
  EXPECT_EQ(std::memcmp(text, "QEL_HDF5_DATA", 14), 0);  // with its NUL
  H5Sclose(space);
  H5Tclose(type);
  H5Aclose(kind);

  const hid_t version = H5Aopen(file_, "version", H5P_DEFAULT);
  double value = 0.0;
  H5Aread(version, H5T_NATIVE_DOUBLE, &value);
  EXPECT_EQ(value, 5.0);
  H5Aclose(version);
  // Our own record of the atomic data the tables were computed from.
  const hid_t revision = H5Aopen(file_, "qelvox_atomic_data_revision", H5P_DEFAULT);
  ASSERT_GE(revision, 0);
  int stored_revision = 0;
  H5Aread(revision, H5T_NATIVE_INT, &stored_revision);
  EXPECT_EQ(stored_revision, 2);
  H5Aclose(revision);
  EXPECT_EQ(qel_get_hdf5_kind(qel_test_database_path()), QEL_HDF5_DATA);
}

TEST_F(StoredDatabase, ElementGroupsInAscendingOrderThenPhi) {
  std::vector<std::string> expected;
  for (int Z : qel_test_database_elements) {
    char name[8];
    // Width 2 pads with a space: 1 becomes " 1" and 82 stays "82". The group names in all paths
    // depend on this padding.
    std::snprintf(name, sizeof name, "%2i", Z);
    expected.emplace_back(name);
  }
  expected.emplace_back("Phi");
  EXPECT_EQ(members("/"), expected);
  EXPECT_EQ(expected[0], " 1");
  EXPECT_EQ(members("/ 1"), (std::vector<std::string>{"Theta_ICDF", "Interaction probabilities", "Compton profiles",
                                                      "Precalculated XRF cross sections"}));
}

TEST_F(StoredDatabase, DatasetsOfAnElementGroup) {
  using E = std::vector<hsize_t>;
  // One element with a padded one-digit name and one with two digits.
  for (const char *element : {"/ 8", "/82"}) {
    const std::string g(element);
    EXPECT_EQ(by_name(g + "/Theta_ICDF"), sorted({"RayleighTheta_ICDF", "Energies", "Random numbers",
                                                                    "ComptonTheta_ICDF",
                                                                    "Corrected fluorescence yields"}));
    // The slow extent matches the 2000 random numbers and the fast one the 400 energies checked
    // below.
    EXPECT_EQ(extents(g + "/Theta_ICDF/RayleighTheta_ICDF"), (E{2000, 400}));
    EXPECT_EQ(extents(g + "/Theta_ICDF/ComptonTheta_ICDF"), (E{2000, 400}));
    EXPECT_EQ(extents(g + "/Theta_ICDF/Energies"), (E{400}));
    EXPECT_EQ(extents(g + "/Theta_ICDF/Random numbers"), (E{2000}));
    EXPECT_EQ(extents(g + "/Theta_ICDF/Corrected fluorescence yields"), (E{9}));

    // The number of energies differs between elements, so it is read from the file and then
    // required of the probability table's second extent.
    const E ip = extents(g + "/Interaction probabilities/Energies");
    ASSERT_EQ(ip.size(), 1u);
    EXPECT_EQ(extents(g + "/Interaction probabilities/Rayleigh and Compton probabilities"), (E{2, ip[0]}));

    // The number of shells also depends on the element; the per-shell tables must have exactly
    // that many columns.
    const E nS = extents(g + "/Compton profiles/Shell indices");
    ASSERT_EQ(nS.size(), 1u);
    EXPECT_EQ(by_name(g + "/Compton profiles"),
              sorted({"Shell indices", "Qs", "Partial profile CDF", "Partial profile CDF inverted",
                                        "Qs inverted", "Random numbers", "Total profile ICDF"}));
    EXPECT_EQ(extents(g + "/Compton profiles/Partial profile CDF"), (E{10001, nS[0]}));
    EXPECT_EQ(extents(g + "/Compton profiles/Qs inverted"), (E{10001, nS[0]}));
    for (const char *d : {"Qs", "Partial profile CDF inverted", "Random numbers", "Total profile ICDF"})
      EXPECT_EQ(extents(g + "/Compton profiles/" + d), (E{10001})) << d;
    std::size_t size = 0;
    EXPECT_EQ(datatype_class_and_size(g + "/Compton profiles/Shell indices", size), H5T_INTEGER);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(datatype_class_and_size(g + "/Compton profiles/Qs", size), H5T_FLOAT);
    EXPECT_EQ(size, 8u);

    const std::string xrf = g + "/Precalculated XRF cross sections";
    EXPECT_EQ(by_name(xrf), sorted({"No cascade effect", "Non-radiative cascade effect",
                                                      "Radiative cascade effect", "Full cascade effect"}));
    EXPECT_EQ(by_name(xrf + "/Full cascade effect"), sorted({"K shell", "L1 shell", "L2 shell", "L3 shell", "M1 shell", "M2 shell",
                                                "M3 shell", "M4 shell", "M5 shell"}));
    const std::vector<std::string> emitters = by_name(xrf + "/Radiative cascade effect/M5 shell");
    // Since a space sorts before the digits, name order equals numeric order here, and the first
    // and last names bound the range 1 to 94.
    ASSERT_EQ(emitters.size(), 94u);
    EXPECT_EQ(emitters.front(), " 1");
    EXPECT_EQ(emitters.back(), "94");
    EXPECT_EQ(extents(xrf + "/No cascade effect/K shell/94"), (E{219}));
  }
  EXPECT_EQ(members("/Phi"), (std::vector<std::string>{"Phi_ICDF", "Thetas", "Random numbers"}));
  EXPECT_EQ(extents("/Phi/Phi_ICDF"), (E{2000, 200}));
  EXPECT_EQ(extents("/Phi/Thetas"), (E{200}));
}

TEST_F(StoredDatabase, SharedGridsAndTableEnds) {
  const std::vector<double> phi_rs = doubles("/Phi/Random numbers");
  // Exact equality is intended: both tables must be stored on the very same grid.
  EXPECT_EQ(phi_rs, doubles("/26/Theta_ICDF/Random numbers"));
  EXPECT_EQ(phi_rs.front(), 0.0);
  EXPECT_EQ(phi_rs.back(), 1.0);
  EXPECT_EQ(doubles("/ 1/Compton profiles/Qs"), doubles("/82/Compton profiles/Qs"));

  const std::vector<double> theta = doubles("/29/Theta_ICDF/RayleighTheta_ICDF");
  for (int e = 0; e < 400; ++e) {
    EXPECT_EQ(theta[e], 0.0);
    // Row 1999 is the last of 2000 and starts at 1999 * 400. The expected value is pi rounded to
    // single precision and widened, so a double-precision pi would not compare equal.
    EXPECT_EQ(theta[1999 * 400 + e], 3.1415927410125732);
  }
  const std::vector<double> phi = doubles("/Phi/Phi_ICDF");
  // Two pi, again at single precision, in the last row of an arbitrarily picked column.
  EXPECT_EQ(phi[1999 * 200 + 5], 6.2831854820251465);

  // Partial profile CDF: stored [k][s], ending at 0.5 for every shell.
  const std::vector<double> cdf = doubles("/82/Compton profiles/Partial profile CDF");
  // The table has 10001 rows, so the division gives the shell count, and the last row starts at
  // 10000 * nS.
  const std::size_t nS = cdf.size() / 10001;
  for (std::size_t s = 0; s < nS; ++s) EXPECT_EQ(cdf[10000 * nS + s], 0.5) << s;
  const std::vector<double> total = doubles("/82/Compton profiles/Total profile ICDF");
  EXPECT_EQ(total.front(), 0.0);
  EXPECT_EQ(total.back(), 100.0);
}

TEST_F(StoredDatabase, InteractionEnergiesAndProbabilities) {
  for (int Z : {1, 29, 82}) {
    char group[64];
    std::snprintf(group, sizeof group, "/%2i/Interaction probabilities/", Z);
    const std::vector<double> energies = doubles(std::string(group) + "Energies");
    const std::vector<double> probs = doubles(std::string(group) + "Rayleigh and Compton probabilities");
    int edges = 0;
    for (int shell = 0; shell <= 8; ++shell) {
      const double edge = pht::EdgeEnergy(Z, shell);
      // The limit is 0.1 in single precision, widened to double; edges below it add no energies to
      // the grid.
      if (edge >= 0.10000000149011612 && edge > 0.0) ++edges;
    }
    // Each counted edge contributes two energies on top of the 20000 regular ones, so three edges
    // would make 20006.
    ASSERT_EQ(energies.size(), 20000u + 2u * edges) << Z;
    const std::size_t n = energies.size();
    // The step samples 17 energies, from index 0 to 19744, instead of recomputing all of them.
    for (std::size_t i = 0; i < n; i += 1234) {
      const double total = pht::CS_Total_Kissel(Z, energies[i]);
      // The flat array holds two rows of n: probs[i] is the Rayleigh share of the total, and
      // probs[n + i] is the second row at the same energy, which may not lie below it.
      EXPECT_NEAR(probs[i], pht::CS_Rayl(Z, energies[i]) / total, 1e-12);
      EXPECT_GE(probs[n + i], probs[i]);
    }
  }
}

}  // namespace
