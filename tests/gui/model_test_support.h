#ifndef QELVOX_TESTS_GUI_MODEL_TEST_SUPPORT_H
#define QELVOX_TESTS_GUI_MODEL_TEST_SUPPORT_H

// The headless model tests keep the user's configuration directory in a
// private temporary directory, set before GLib first asks for it; each
// test starts without the program's "QEL-VOX" directory.

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline const std::string &model_test_config_root() {
  static const std::string root = [] {
    gchar *made = g_dir_make_tmp("qelvox-gui-model-XXXXXX", nullptr);
    std::string path(made);
    g_free(made);
    g_setenv("XDG_CONFIG_HOME", path.c_str(), TRUE);
    return path;
  }();
  return root;
}

inline std::string program_config_dir() { return model_test_config_root() + "/QEL-VOX"; }

inline std::string read_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::string &path, const std::string &text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

class ConfigDirTest : public testing::Test {
 protected:
  void SetUp() override {
    model_test_config_root();
    std::filesystem::remove_all(program_config_dir());
  }
  void TearDown() override { std::filesystem::remove_all(program_config_dir()); }
};

#endif
