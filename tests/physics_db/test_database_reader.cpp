// The physics database reader: locating the file, loading and linking the
// tables of an input's elements, and refusing files that are not a sound
// database (missing, truncated, of another kind or version, with extents
// that do not fit together).

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/input/engine_input.h"
#include "hdf5/hdf5_cache.h"
#include "physics_db/tables.h"
#include "qel_aux.h"
#include "qel_data.h"
#include "qel_registry_win.h"
#include "support/test_database.h"
#include "support/test_inputs.h"

namespace fs = std::filesystem;
using namespace qelvox_aux;

namespace {

// Value-initialisation sets the flags not named here to 0, so a test states just what it changes.
// Variance reduction has no default because it decides whether the XRF cross sections are loaded
// at all.
qel_main_options options(int variance_reduction, int m_lines = 1, int auger = 1, int radiative = 1) {
  qel_main_options o{};
  o.use_M_lines = m_lines;
  o.use_cascade_auger = auger;
  o.use_cascade_radiative = radiative;
  o.use_variance_reduction = variance_reduction;
  return o;
}

// A core input, its engine record and, once loaded, its tables.
struct Loaded {
  // Declared first, so the core input exists before the constructor body converts it and is
  // destroyed after the destructor body has freed the engine record.
  QelInputPtr input;
  qel_inputFPtr engine = nullptr;
  qel_hdf5FPtr tables = nullptr;
  int result = 0;
  // Converts the input, initialises the engine record and loads its tables, in that order, since
  // the loader reads the elements from the engine record. A failed load does not throw or assert:
  // callers must check result before using the tables.
  Loaded(const std::vector<TestLayer> &layers, const char *path, qel_main_options o) : input(qel_test_input(layers)) {
    qel_input_C2F(input.get(), &engine);
    qel_init_input(&engine);
    result = qel_init_from_hdf5(const_cast<char *>(path), engine, &tables, o);
  }
  // Runs after a failed load too, and after a test has freed the tables itself, so the free call
  // has to accept a null table handle.
  ~Loaded() {
    qel_free_hdf5_F(&tables);
    qel_free_input_F(&engine);
  }
  // Dereferences the handle without a check, so it may be called only when result is 1.
  const qel_hdf5 &t() const { return *from_handle(tables); }
};

class Reader : public testing::Test {
 protected:
  void SetUp() override {
    qel_init_hdf5();
    ASSERT_TRUE(fs::exists(qel_test_database_path()));
    // The process id and the test name together keep tests that run at the same time in separate
    // processes from writing into each other's directory.
    dir_ = fs::temp_directory_path() / ("qel-reader-" + std::to_string(getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Loads with every message of standard error captured.
  static int load_quietly(const std::string &path, std::string &errors, const std::vector<TestLayer> &layers = {{{26}, {1.0}}}) {
    // Capture begins before the load and ends after Loaded is destroyed, so messages printed while
    // freeing are kept out of the test log as well. The default layer is pure iron, the one
    // element that the damaged copies hold.
    testing::internal::CaptureStderr();
    int result;
    {
      Loaded l(layers, path.c_str(), options(1));
      result = l.result;
      // A result of 1 and a non-null handle must go together: a refused file may not leave partly
      // filled tables behind.
      EXPECT_EQ(result == 1, l.tables != nullptr);
    }
    errors = testing::internal::GetCapturedStderr();
    return result;
  }

  // A new file with the root attributes of a database: kind, version and
  // (unless 0) the revision of its atomic data.
  static hid_t new_file(const fs::path &path, const char *kind, double version,
                        int revision = qelvox_cache::atomic_data_revision) {
    // Returns the file still open, so the caller can add groups and must close it before a reader
    // opens it. An existing file at the path is emptied, which lets a test reuse one path.
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t scalar = H5Screate(H5S_SCALAR);
    if (kind != nullptr) {
      const hid_t type = H5Tcopy(H5T_C_S1);
      // The stored length includes the terminating zero: "QEL_HDF5_DATA" has 13 characters and
      // takes 14 bytes.
      H5Tset_size(type, std::strlen(kind) + 1);
      const hid_t a = H5Acreate2(file, "kind", type, scalar, H5P_DEFAULT, H5P_DEFAULT);
      H5Awrite(a, type, kind);
      H5Aclose(a);
      H5Tclose(type);
    }
    const hid_t v = H5Acreate2(file, "version", H5T_NATIVE_DOUBLE, scalar, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(v, H5T_NATIVE_DOUBLE, &version);
    H5Aclose(v);
    // Revision 0 leaves the attribute out altogether instead of writing a zero, which imitates a
    // file made without any revision.
    if (revision != 0) {
      const hid_t r =
          H5Acreate2(file, qelvox_cache::atomic_data_revision_name, H5T_NATIVE_INT, scalar, H5P_DEFAULT, H5P_DEFAULT);
      H5Awrite(r, H5T_NATIVE_INT, &revision);
      H5Aclose(r);
    }
    H5Sclose(scalar);
    return file;
  }
  // A database holding "Phi" and iron copied from the test database, with
  // one dataset then replaced by the given values.
  static void damaged_copy(const fs::path &path, const char *dataset, hid_t type, std::vector<hsize_t> dims,
                           const void *values) {
    // Kind, version and revision are all acceptable here, so a refusal can come only from the
    // replaced dataset.
    const hid_t file = new_file(path, "QEL_HDF5_DATA", 5.0);
    const hid_t source = H5Fopen(qel_test_database_path(), H5F_ACC_RDONLY, H5P_DEFAULT);
    H5Ocopy(source, "Phi", file, "Phi", H5P_DEFAULT, H5P_DEFAULT);
    H5Ocopy(source, "26", file, "26", H5P_DEFAULT, H5P_DEFAULT);
    H5Fclose(source);
    // The copied dataset has to be unlinked first, because HDF5 will not create a dataset under a
    // name that is already taken.
    H5Ldelete(file, dataset, H5P_DEFAULT);
    // The number of entries in dims is the rank, so a caller can change the rank as well as the
    // lengths. The values must supply as many elements as the product of dims, in the given type.
    const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    const hid_t d = H5Dcreate2(file, dataset, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
    H5Dclose(d);
    H5Sclose(space);
    H5Fclose(file);
  }

  fs::path dir_;
};

TEST_F(Reader, LoadsEachSampleElementOnceAndLinksTheLayers) {
  // Four layer entries name three different elements: iron is in both layers and must be loaded
  // once. Variance reduction is off, so the XRF cross sections must stay unallocated.
  Loaded l({{{26, 29}, {0.5, 0.5}}, {{8, 26}, {0.3, 0.7}}}, qel_test_database_path(), options(0));
  ASSERT_EQ(l.result, 1);
  const qel_hdf5 &t = l.t();
  ASSERT_EQ(t.qel_hdf5_zs.extent(0), 3);
  // Records are ordered by atomic number and not by first appearance: oxygen comes from the second
  // layer yet takes index 1.
  const int expected[] = {8, 26, 29};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(t.qel_hdf5_zs(k).z, expected[k - 1]);
    EXPECT_EQ(t.qel_hdf5_zs(k).zindex, k);
    // uniqz maps an atomic number to the one-based index of its record, here 8 to 1, 26 to 2 and
    // 29 to 3. Elements that were not loaded map to 0, which the count over 1 to 94 relies on.
    EXPECT_EQ(t.uniqz(expected[k - 1]), k);
    EXPECT_FALSE(t.qel_hdf5_zs(k).precalc_xrf_cs.allocated());
  }
  int loaded = 0;
  for (int Z = 1; Z <= 94; ++Z) loaded += t.uniqz(Z) != 0;
  EXPECT_EQ(loaded, 3);

  const qel_hdf5_z &iron = t.qel_hdf5_zs(2);
  EXPECT_EQ(iron.rayleightheta_icdf.extent(0), 400);
  EXPECT_EQ(iron.rayleightheta_icdf.extent(1), 2000);
  // The last angle is pi rounded to single precision and widened to double, so the exact
  // comparison needs these digits and would fail against a double-precision pi.
  EXPECT_EQ(iron.rayleightheta_icdf(400, 2000), 3.1415927410125732);
  // The yields are indexed from 0, so the index is the library's shell number; the other tables
  // read here start at 1.
  EXPECT_EQ(iron.fluoryieldscorr.lbound(0), 0);
  EXPECT_EQ(iron.fluoryieldscorr(0), pht::FluorYield(26, 0));
  EXPECT_EQ(iron.interaction_probs.rayl_and_compt.extent(1), 2);
  EXPECT_EQ(iron.compton_profiles.shell_indices(1), 0);
  EXPECT_EQ(iron.compton_profiles.profile_partial_cdf(1, 10001), 0.5);
  EXPECT_EQ(t.phi_icdf.extent(0), 200);
  EXPECT_EQ(t.phi_icdf.extent(1), 2000);

  EXPECT_EQ(qel_update_input_from_hdf5(l.engine, l.tables), 1);
  const auto &layers = from_handle(l.engine)->composition.layers;
  // Comparing addresses shows that both layers refer to the one iron record held by the tables,
  // not to copies. The tables must therefore outlive any use of the linked input.
  EXPECT_EQ(layers(1).qel_hdf5_z_local(1).ptr, &iron);
  EXPECT_EQ(layers(1).qel_hdf5_z_local(2).ptr->z, 29);
  EXPECT_EQ(layers(2).qel_hdf5_z_local(1).ptr->z, 8);
  EXPECT_EQ(layers(2).qel_hdf5_z_local(2).ptr, &iron);
}

TEST_F(Reader, CrossSectionsOfTheSelectedCascadeAndLineSet) {
  {
    // Only the radiative cascade is selected, so the values below must match the library's
    // radiative routine and not the Auger or full one.
    Loaded l({{{26, 29}, {0.5, 0.5}}}, qel_test_database_path(), options(1, 1, 0, 1));
    ASSERT_EQ(l.result, 1);
    const auto &xrf = l.t().qel_hdf5_zs(1).precalc_xrf_cs;
    EXPECT_EQ(xrf.lbound(0), 0);
    // The extents are absorber shell, emitting element and line. With M lines there are 9 shells
    // and 219 lines; the middle extent is 2 because the sample holds two elements.
    EXPECT_EQ(xrf.extent(0), 9);
    EXPECT_EQ(xrf.extent(1), 2);
    EXPECT_EQ(xrf.extent(2), 219);
    // Iron's K-shell vacancies at copper's K-L3 line.
    EXPECT_EQ(xrf(0, 2, 3), pht::CS_Photo_Partial(26, 0, pht::LineEnergy(29, -3)));
    // Radiative cascade at the L1 shell: the library routine itself.
    const double E = pht::LineEnergy(29, -3), K = xrf(0, 2, 3);
    EXPECT_EQ(xrf(1, 2, 3), pht::PL1_rad_cascade_kissel(26, E, K));
  }
  // Without M lines the table shrinks to 4 shells, K and the three L subshells, and to 113 lines.
  Loaded l({{{26}, {1.0}}}, qel_test_database_path(), options(1, 0, 0, 0));
  ASSERT_EQ(l.result, 1);
  const auto &xrf = l.t().qel_hdf5_zs(1).precalc_xrf_cs;
  EXPECT_EQ(xrf.extent(0), 4);
  EXPECT_EQ(xrf.extent(2), 113);
}

TEST_F(Reader, ExtraVerboseTrace) {
  qel_main_options o = options(0);
  o.extra_verbose = 1;
  testing::internal::CaptureStdout();
  {
    Loaded l({{{26}, {1.0}}}, qel_test_database_path(), o);
    EXPECT_EQ(l.result, 1);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  for (const char *line : {"Opening group Phi\n", "Opening dataset Phi_ICDF\n", "Opening group 26\n",
                           "Opening dataset corrected fluorescence yields\n", "Opening dataset energies\n",
                           "Opening Shell indices\n", "Closing group Compton profiles\n", "Closing group 26\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  // The trace reports the opening of Phi but no closing of it, unlike the element groups, and
  // anything that compares the output depends on this.
  EXPECT_EQ(out.find("Closing group Phi"), std::string::npos);
}

TEST_F(Reader, LinkingToTablesOfAnotherElementSet) {
  // These tables hold iron alone, while the input built next asks for iron and copper, so one of
  // its two links cannot be made.
  Loaded iron({{{26}, {1.0}}}, qel_test_database_path(), options(0));
  ASSERT_EQ(iron.result, 1);
  QelInputPtr other = qel_test_input({{{26, 29}, {0.5, 0.5}}});
  qel_inputFPtr engine = nullptr;
  qel_input_C2F(other.get(), &engine);
  testing::internal::CaptureStderr();
  // The mismatch is reported on standard error, yet the call still returns 1. Callers cannot
  // detect it from the result; the missing element shows up as a null pointer in the layer.
  EXPECT_EQ(qel_update_input_from_hdf5(engine, iron.tables), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error from qel_update_input_from_hdf5: elements inconsistency"),
            std::string::npos);
  const auto &layer = from_handle(engine)->composition.layers(1);
  EXPECT_EQ(layer.qel_hdf5_z_local(1).ptr->z, 26);
  EXPECT_EQ(layer.qel_hdf5_z_local(2).ptr, nullptr);
  qel_free_input_F(&engine);
  // Freeing early shows that the handle is reset to null, which is what lets the destructor of
  // iron free it again at the end of the test.
  qel_free_hdf5_F(&iron.tables);
  EXPECT_EQ(iron.tables, nullptr);
}

TEST_F(Reader, RefusesMissingTruncatedAndForeignFiles) {
  std::string errors;
  EXPECT_EQ(load_quietly((dir_ / "absent.h5").string(), errors), 0);
  EXPECT_NE(errors.find("Cannot open QEL-VOX HDF5 data file"), std::string::npos);

  // The first megabytes of the real database.
  const fs::path truncated = dir_ / "truncated.h5";
  {
    std::ifstream in(qel_test_database_path(), std::ios::binary);
    // 8 << 20 is 8388608 bytes. The superblock at the start survives, so the file is still
    // recognisable as HDF5 but ends before the length it records.
    std::vector<char> head(8 << 20);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Writes the count actually read, so a shorter source adds no padding. The temporary stream
    // closes at the end of the statement, before the load opens the file.
    std::ofstream(truncated, std::ios::binary).write(head.data(), in.gcount());
  }
  EXPECT_EQ(load_quietly(truncated.string(), errors), 0);

  std::ofstream(dir_ / "text.h5") << "not an HDF5 file\n";
  EXPECT_EQ(load_quietly((dir_ / "text.h5").string(), errors), 0);

  // Version and revision are valid here, so the kind attribute alone causes the refusal. The file
  // is closed at once so that its contents are on disk for the reader.
  H5Fclose(new_file(dir_ / "kind.h5", "QEL_HDF5_SOLID_ANGLES", 5.0));
  EXPECT_EQ(load_quietly((dir_ / "kind.h5").string(), errors), 0);
  EXPECT_NE(errors.find("does not have the correct kind attribute\nExpected QEL_HDF5_DATA but found "
                        "QEL_HDF5_SOLID_ANGLES\nAborting\n"),
            std::string::npos)
      << errors;

  H5Fclose(new_file(dir_ / "nokind.h5", nullptr, 5.0));
  EXPECT_EQ(load_quietly((dir_ / "nokind.h5").string(), errors), 0);
  EXPECT_NE(errors.find("does not contain the kind attribute"), std::string::npos);

  // The version is compared as a decimal number: 4.19 lies just below 4.2, which another test
  // shows to be accepted.
  H5Fclose(new_file(dir_ / "old.h5", "QEL_HDF5_DATA", 4.19));
  EXPECT_EQ(load_quietly((dir_ / "old.h5").string(), errors), 0);
  EXPECT_NE(errors.find("version is too old\nGenerate a new file with qelvox-db\n"), std::string::npos);
}

// A database made from the atomic data before the photoionisation splice
// (no revision, or an older one) holds tables the simulation must not use.
TEST_F(Reader, RefusesADatabaseOfOlderAtomicDataAndSaysToRebuildIt) {
  const fs::path path = dir_ / "old-revision.h5";
  // 0 writes no attribute and 1 writes the older number. Both must give the same message, so a
  // file without the attribute counts as revision 1.
  for (int revision : {0, 1}) {
    SCOPED_TRACE(revision);
    const hid_t file = new_file(path, "QEL_HDF5_DATA", 5.0, revision);
    // Real tables are copied in, so the file would load if its revision were current; the last
    // part of the test confirms that.
    const hid_t source = H5Fopen(qel_test_database_path(), H5F_ACC_RDONLY, H5P_DEFAULT);
    H5Ocopy(source, "Phi", file, "Phi", H5P_DEFAULT, H5P_DEFAULT);
    H5Ocopy(source, "26", file, "26", H5P_DEFAULT, H5P_DEFAULT);
    H5Fclose(source);
    H5Fclose(file);
    std::string errors;
    EXPECT_EQ(load_quietly(path.string(), errors), 0);
    EXPECT_NE(errors.find("was made from older atomic data (revision 1, this program needs 2)\n"
                          "Rebuild it with qelvox-db (scripts/run-example.sh rebuilds it)\n"),
              std::string::npos)
        << errors;
  }
  // The same tables under the current revision load.
  const hid_t file = new_file(dir_ / "current.h5", "QEL_HDF5_DATA", 5.0);
  const hid_t source = H5Fopen(qel_test_database_path(), H5F_ACC_RDONLY, H5P_DEFAULT);
  H5Ocopy(source, "Phi", file, "Phi", H5P_DEFAULT, H5P_DEFAULT);
  H5Ocopy(source, "26", file, "26", H5P_DEFAULT, H5P_DEFAULT);
  H5Fclose(source);
  H5Fclose(file);
  std::string errors;
  EXPECT_EQ(load_quietly((dir_ / "current.h5").string(), errors), 1) << errors;
}

TEST_F(Reader, OpensVersionFourPointTwoAndKeepsTheGroupStackNested) {
  const fs::path path = dir_ / "v42.h5";
  const hid_t file = new_file(path, "QEL_HDF5_DATA", 4.2);
  // An empty group is enough, because this test opens and closes groups without reading a dataset.
  H5Gclose(H5Gcreate2(file, "Phi", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  H5Fclose(file);
  hdf5_vars *hv = qel_db_open(const_cast<char *>(path.c_str()));
  ASSERT_NE(hv, nullptr);
  testing::internal::CaptureStderr();
  // A failed open must not be pushed on the group stack. If it were, the single successful close
  // below would not leave the stack empty.
  EXPECT_EQ(qel_db_open_group(hv, const_cast<char *>("missing")), 0);
  EXPECT_EQ(qel_db_open_group(hv, const_cast<char *>("Phi")), 1);
  // Closing with Phi still open is refused and leaves the handle usable, so the group can be
  // closed and the file close tried again.
  EXPECT_EQ(qel_db_close(hv), 0);
  EXPECT_EQ(qel_db_close_group(hv), 1);
  EXPECT_EQ(qel_db_close_group(hv), 0);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("Could not open group missing for reading\n"), std::string::npos);
  EXPECT_NE(errors.find("Closing hdf5 file before all groups were closed!!!\n"), std::string::npos);
  EXPECT_EQ(qel_db_close(hv), 1);
}

TEST_F(Reader, RefusesTablesWhoseExtentsDoNotFit) {
  std::string errors;
  // One hundred energies stand beside iron's much longer probability table, so the two lengths
  // disagree although each dataset is readable by itself.
  const std::vector<double> short_grid(100, 1.0);
  damaged_copy(dir_ / "energies.h5", "/26/Interaction probabilities/Energies", H5T_NATIVE_DOUBLE, {100},
               short_grid.data());
  EXPECT_EQ(load_quietly((dir_ / "energies.h5").string(), errors), 0);
  EXPECT_NE(errors.find("do not fit together"), std::string::npos) << errors;

  // The list runs through shells 0 to 8 and ends in 99, and the load must fail with the same
  // message as for a wrong length.
  const std::vector<int> shells{0, 1, 2, 3, 4, 5, 6, 7, 8, 99};
  damaged_copy(dir_ / "shells.h5", "/26/Compton profiles/Shell indices", H5T_NATIVE_INT, {shells.size()},
               shells.data());
  EXPECT_EQ(load_quietly((dir_ / "shells.h5").string(), errors), 0);
  EXPECT_NE(errors.find("do not fit together"), std::string::npos) << errors;

  // 400000 is 200 times 2000, so the element count matches the real table and only the rank
  // differs. A check on the total size alone would let this through.
  const std::vector<double> flat(400000, 0.0);
  damaged_copy(dir_ / "rank.h5", "/Phi/Phi_ICDF", H5T_NATIVE_DOUBLE, {400000}, flat.data());
  EXPECT_EQ(load_quietly((dir_ / "rank.h5").string(), errors), 0);
  EXPECT_NE(errors.find("Wrong dimensions found after opening dataset"), std::string::npos) << errors;

  // One hundred lines is fewer than either line set needs, 113 or 219. The full cascade group is
  // the one read here because the default options turn on both cascades.
  const std::vector<double> few_lines(100, 0.0);
  damaged_copy(dir_ / "lines.h5", "/26/Precalculated XRF cross sections/Full cascade effect/L3 shell/26",
               H5T_NATIVE_DOUBLE, {100}, few_lines.data());
  EXPECT_EQ(load_quietly((dir_ / "lines.h5").string(), errors), 0);
  EXPECT_NE(errors.find("do not fit together"), std::string::npos) << errors;

  // An element the file does not hold.
  damaged_copy(dir_ / "sound.h5", "/26/Theta_ICDF/Corrected fluorescence yields", H5T_NATIVE_DOUBLE, {9},
               std::vector<double>(9, 0.5).data());
  // The replacement yields keep their extent of 9, so this copy must load. That shows the refusals
  // above come from the changed extents or values and not from the copying itself.
  EXPECT_EQ(load_quietly((dir_ / "sound.h5").string(), errors), 1) << errors;
  EXPECT_EQ(load_quietly((dir_ / "sound.h5").string(), errors, {{{92}, {1.0}}}), 0);
  EXPECT_NE(errors.find("Could not open group 92 for reading"), std::string::npos) << errors;
}

class Locating : public Reader {
 protected:
  void SetUp() override {
    // The base class must run first, since it creates the directory that becomes the current one.
    Reader::SetUp();
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The directory is left before the base class deletes it, so the process does not remain in a
    // removed directory and later tests start where they expect.
    fs::current_path(old_cwd_);
    Reader::TearDown();
  }
  static bool installed_database_readable() {
    // The query hands back an allocated string, which is released here on the path where it
    // succeeds. No entry and an unreadable file both count as no installed database.
    char *path = nullptr;
    if (!qel_registry_win_query(QEL_REGISTRY_WIN_DATA, &path)) return false;
    const bool readable = g_access(path, R_OK) == 0;
    g_free(path);
    return readable;
  }
  fs::path old_cwd_;
};

TEST_F(Locating, GivenPathStaysEvenWhenAbsent) {
  char given[] = "/nowhere/qelvoxdata.h5";
  char *path = given;
  // A path supplied by the caller is accepted without looking at the disk, and the pointer itself
  // is unchanged. A missing file is found out only when the database is opened.
  EXPECT_EQ(qel_get_hdf5_data_file(&path), 1);
  EXPECT_EQ(path, given);
}

TEST_F(Locating, CurrentDirectoryThenFailure) {
  // An installed database takes precedence over the current directory, so on such a machine
  // neither the failure nor the fallback could be observed.
  if (installed_database_readable()) GTEST_SKIP() << "an installed database is found first";
  char *path = nullptr;
  testing::internal::CaptureStderr();
  // A null path asks for a search. When nothing is found the result is 0 and the path stays null,
  // so there is nothing to free.
  EXPECT_EQ(qel_get_hdf5_data_file(&path), 0);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("found in registry is not accessible\nTrying file in current directory instead\n"),
            std::string::npos);
  EXPECT_EQ(path, nullptr);

  // One byte is enough: locating tests whether the file can be accessed, not whether it is a
  // database. The relative name lands in the test's own directory, which SetUp made current.
  std::ofstream("qelvoxdata.h5") << "x";
  testing::internal::CaptureStderr();
  EXPECT_EQ(qel_get_hdf5_data_file(&path), 1);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "qelvoxdata.h5");
  // A path found by the search is allocated for the caller, unlike a given one, which stays the
  // caller's own.
  g_free(path);
}

}  // namespace
