#ifndef QELVOX_TESTS_SUPPORT_TEST_FILES_H
#define QELVOX_TESTS_SUPPORT_TEST_FILES_H

// Scratch directories and whole-file reads and writes for tests. Needs
// QEL_TEST_BINARY_DIR, which every test target defines.

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qel_test {

// A fresh empty directory for the running test, below the test binary
// directory; its name follows the test's name.
inline std::string scratch_dir() {
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const std::filesystem::path dir = std::filesystem::path(QEL_TEST_BINARY_DIR) / "scratch" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// Files in dir (names only), sorted; none when dir cannot be read.
inline std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> names;
  GDir *handle = g_dir_open(dir.c_str(), 0, nullptr);
  if (handle == nullptr) return names;
  while (const gchar *name = g_dir_read_name(handle)) names.emplace_back(name);
  g_dir_close(handle);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qel_test

#endif
