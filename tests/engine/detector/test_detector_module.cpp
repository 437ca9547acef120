// Users' detector-response modules: the check the graphical program makes
// of a module file, and a module that does real work through what the
// library exports, its spectra released by qel_deallocate.

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gmodule.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "detector_test_support.h"

namespace {

// Searches the process's own memory map for the path as plain text, so it depends on Linux's /proc
// and on the path being spelled as the loader recorded it.
bool mapped_into_process(const std::string &path) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(path) != std::string::npos;
}

int check(const std::string &path) { return qel_check_detector_convolute_plugin(const_cast<char *>(path.c_str())); }

TEST(DetectorModuleCheck, ModuleWithTheEntryIsUsable) { EXPECT_EQ(check(QEL_EXAMPLE_MODULE), 1); }

TEST(DetectorModuleCheck, ModuleWithoutTheEntryIsRefusedAndClosedAgain) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(check(QEL_MODULE_WITHOUT_ENTRY), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // With start position 0, rfind can match only at the beginning, so this is a prefix test; the
  // loader's own wording after the colon is left open.
  EXPECT_EQ(
      err.rfind(std::string("Error retrieving qel_detector_convolute_all_custom in ") + QEL_MODULE_WITHOUT_ENTRY + ": ",
                0),
      0u)
      << err;
  // A handle kept open after the failed symbol lookup would leave the library mapped here.
  EXPECT_FALSE(mapped_into_process(QEL_MODULE_WITHOUT_ENTRY));
}

TEST(DetectorModuleCheck, FilesThatAreNoModulesAreRefused) {
  const std::string text_file = std::string(QEL_TEST_BINARY_DIR) + "/not-a-module.so";
  g_file_set_contents(text_file.c_str(), "just text\n", -1, nullptr);
  // Two ways to fail at opening: a file that exists but holds only text, and a path with no file
  // behind it.
  for (const std::string &path : {text_file, std::string(QEL_TEST_BINARY_DIR) + "/missing-module.so"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(check(path), 0) << path;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Could not open " + path + ": ", 0), 0u) << err;
  }
  g_remove(text_file.c_str());
  EXPECT_EQ(qel_check_detector_convolute_plugin(nullptr), 0);
}

TEST(DetectorModule, ExampleModuleAddsItsBackgroundToTheEngineResponse) {
  GModule *module = g_module_open(QEL_EXAMPLE_MODULE, static_cast<GModuleFlags>(0));
  ASSERT_NE(module, nullptr) << g_module_error();
  gpointer symbol = nullptr;
  ASSERT_TRUE(g_module_symbol(module, "qel_detector_convolute_all_custom", &symbol));
  auto custom = reinterpret_cast<QelDetectorConvoluteAll>(symbol);

  EngineInput engine([](qel_detector &d) {
    d.nchannels = 200;
    d.gain = 0.1;
  });
  const int n = 2;
  std::vector<std::vector<double>> unconv(n + 1, std::vector<double>(200, 0.0));
  // One line of 500 counts per order, in channels 60, 80 and 100 for k = 0, 1 and 2.
  for (int k = 0; k <= n; ++k) unconv[k][static_cast<std::size_t>(60 + 20 * k)] = 500.0;
  std::vector<double *> noconv = {unconv[0].data(), unconv[1].data(), unconv[2].data()};
  std::vector<double *> own(n + 1, nullptr), theirs(n + 1, nullptr);
  qel_detector_convolute_all(engine.handle(), noconv.data(), own.data(), plain_options(), nullptr, n, 0);
  custom(engine.handle(), noconv.data(), theirs.data(), plain_options(), nullptr, n, 0);
  // With zero_inter 0 the module starts at order 1, so slot 0 keeps its initial null and needs no
  // release.
  EXPECT_EQ(theirs[0], nullptr);
  for (int k = 1; k <= n; ++k) {
    for (int c = 0; c < 200; ++c) {
      // Repeats the module's threshold for a detector zero of 0: channel 9 (0.9 keV) gets nothing,
      // channel 10 (1.0 keV) gets one count.
      const double background = c * 0.1 >= 1.0 ? 1.0 : 0.0;
      ASSERT_DOUBLE_EQ(theirs[k][c], own[k][c] + background) << k << " " << c;
    }
    // The module's spectra come from malloc.
    qel_deallocate(theirs[k]);
    qel_deallocate(own[k]);
  }
  // Closed last, because custom points into the module's code and must not be called after
  // unloading.
  g_module_close(module);
}

}  // namespace
