// The database builder's handling of failures and of an existing file, and
// the builder program's exit status.

#include <glib.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qel_aux.h"
#include "support/disk_full.h"
#include "qel_data.h"

namespace fs = std::filesystem;

namespace {

// Exercises the database builder against a scratch directory that is made before each test and
// removed after it. Three tests call the builder in-process and look at its return value, its
// captured output and what is left on disk; the last starts the installed program and looks at its
// exit status. Counting the directory's entries is how the tests notice a temporary file left
// behind.
class Builder : public testing::Test {
 protected:
  void SetUp() override {
    qel_init_hdf5();
    // Process id and test name together keep test processes that run at the same time out of each
    // other's directory.
    dir_ = fs::temp_directory_path() / ("qel-builder-" + std::to_string(getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Counts direct entries only, subdirectories included; the empty braces are the end iterator.
  int files_in_dir() const { return static_cast<int>(std::distance(fs::directory_iterator(dir_), {})); }
  static std::string contents(const fs::path &path) {
    std::ostringstream s;
    // A file that cannot be opened yields an empty string, so a lost database fails the comparison
    // with the old text.
    s << std::ifstream(path).rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(Builder, UnwritableDestination) {
  const int hydrogen = 1;
  testing::internal::CaptureStderr();
  // The directory "missing" is never created, so the file cannot be either; the count of 0 below
  // shows that the builder did not make it.
  EXPECT_EQ(qel_db_elements((dir_ / "missing" / "db.h5").c_str(), &hydrogen, 1), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not create HDF5 QEL-VOX data file"), std::string::npos);
  EXPECT_EQ(files_in_dir(), 0);
}

TEST_F(Builder, ReplacesAnExistingFile) {
  const fs::path path = dir_ / "db.h5";
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // builder starts.
  std::ofstream(path) << "an old file\n";
  const int hydrogen = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(qel_db_elements(path.c_str(), &hydrogen, 1), 1);
  const std::string progress = testing::internal::GetCapturedStdout();
  EXPECT_NE(progress.find("Generating datasets for element   1\n"), std::string::npos);
  EXPECT_NE(progress.find("Generating element independent datasets\n"), std::string::npos);
  EXPECT_EQ(qel_get_hdf5_kind(path.c_str()), QEL_HDF5_DATA);
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  EXPECT_GT(H5Lexists(file, " 1", H5P_DEFAULT), 0);
  EXPECT_GT(H5Lexists(file, "Phi", H5P_DEFAULT), 0);
  H5Fclose(file);
  EXPECT_EQ(files_in_dir(), 1);  // no temporary file left
}

// A disk that fills up part-way fails the build with a message, leaves no
// temporary file and keeps the good file that stood at the path; the
// process goes on (and later ends) normally.
TEST_F(Builder, FullDiskKeepsTheOldFile) {
  const fs::path path = dir_ / "db.h5";
  std::ofstream(path) << "a good database\n";
  // 1000 bytes run out near the start of the build, 5 << 20 = 5242880 bytes only after much has
  // been written.
  for (long long budget : {1000LL, 5LL << 20}) {
    disk_full::arm(dir_.c_str(), budget);
    const int hydrogen = 1;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(qel_db_elements(path.c_str(), &hydrogen, 1), 0);
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    // Both captures have to end and the limit has to be lifted before the checks, so that a
    // failing check can report normally.
    disk_full::disarm();
    EXPECT_NE(errors.find("HDF5 QEL-VOX data file " + path.string()), std::string::npos) << errors;
    EXPECT_EQ(contents(path), "a good database\n");
    EXPECT_EQ(files_in_dir(), 1);
  }
  // HDF5 is still usable afterwards.
  EXPECT_EQ(qel_get_hdf5_kind(QEL_STAGE_DIR "/../tests/qelvoxdata-test.h5"), QEL_HDF5_DATA);
}

TEST_F(Builder, ProgramExitStatus) {
  const std::string program = QEL_STAGE_DIR "/bin/qelvox-db";
  const std::string target = (dir_ / "missing" / "db.h5").string();
  char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(target.c_str()), nullptr};
  gchar *out = nullptr, *err = nullptr;
  gint status = 0;
  GError *error = nullptr;
  // A true result only says that the child was started and waited for; how it ended is in status.
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error));
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr) == FALSE);
  // WEXITSTATUS has meaning only after a normal exit, so WIFEXITED is tested first and rules out
  // death by a signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  // Refused before the build starts, with the reason.
  EXPECT_NE(std::string(err).find("Could not write to " + target + ": its directory "), std::string::npos) << err;
  g_free(out);
  g_free(err);
}

}  // namespace
