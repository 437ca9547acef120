// The dispatcher's side of the OpenCL plug-in: a plug-in that delivers is
// used as it is; every way of failing leaves the slot as it was, the key
// text with the caller and no partial record behind (the sanitizers see a
// leak or a double release otherwise).

#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/forced_detection/solid_angle.h"
#include "engine/input/engine_input.h"
#include "qel_solid_angle.h"
#include "support/test_inputs.h"

namespace {

struct PreparedInput {
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  qel_inputFPtr handle = nullptr;
  PreparedInput() {
    qel_input_C2F(input.get(), &handle);
    qel_init_input(&handle);
  }
  ~PreparedInput() { qel_free_input_F(&handle); }
};

char *new_key(const char *text) {
  const std::size_t n = std::strlen(text) + 1;
  char *key = static_cast<char *>(xmlMalloc(n));
  std::memcpy(key, text, n);
  return key;
}

qel_main_options options_with_threads(int threads) {
  qel_main_options options{};
  options.omp_num_threads = threads;
  return options;
}

}  // namespace

TEST(PluginDispatch, AGridFromThePluginIsTakenAsItIs) {
  PreparedInput prepared;
  qel_solid_angle *grid = nullptr;
  char *key = new_key("<plugin/>");
  ASSERT_EQ(qelvox_solid_angle::qel_solid_angle_calculation_plugin(QEL_FAKE_PLUGIN_1, prepared.handle, &grid, key,
                                                                   options_with_threads(1)),
            1);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->qel_input_string, key);
  EXPECT_EQ(grid->solid_angles[12345], 0.5);
  qel_free_solid_angle(grid);
}

TEST(PluginDispatch, FailuresLeaveTheSlotAndTheKeyToTheCaller) {
  struct Case {
    const char *module;
    const char *message;
  };
  const Case cases[] = {
      {QEL_FAKE_PLUGIN_2, "OpenCL solid angle calculation failed"},
      {QEL_FAKE_PLUGIN_3, "OpenCL solid angle calculation failed"},
      {QEL_FAKE_PLUGIN_4, "Error retrieving qel_solid_angle_calculation_cl in qelvox-cl: "},
      {"/nonexistent/libqelvox-cl.so", "Could not open qelvox-cl: "},
  };
  PreparedInput prepared;
  for (const Case &c : cases) {
    qel_solid_angle *grid = nullptr;
    char *key = new_key("<plugin/>");
    testing::internal::CaptureStderr();
    EXPECT_EQ(qelvox_solid_angle::qel_solid_angle_calculation_plugin(c.module, prepared.handle, &grid, key,
                                                                     options_with_threads(1)),
              0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(grid, nullptr) << c.module;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Still the caller's, intact.
    EXPECT_STREQ(key, "<plugin/>");
    xmlFree(key);
  }
}

// The staged plug-in is found beside the library, so which path computes the
// grid depends on the machine (an OpenCL device or none): either way the
// caller gets one complete grid that owns the key.
TEST(PluginDispatch, WithOpenCLAskedForTheCallerGetsACompleteGrid) {
  const int32_t saved = hits_per_single;
  hits_per_single = 1;
  PreparedInput prepared;
  qel_main_options options = options_with_threads(2);
  options.use_opencl = 1;
  qel_solid_angle *grid = nullptr;
  char *key = new_key("<fallback/>");
  testing::internal::CaptureStderr();
  const int result = qel_solid_angle_calculation(prepared.handle, &grid, key, options);
  testing::internal::GetCapturedStderr();
  hits_per_single = saved;
  ASSERT_EQ(result, 1);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->qel_input_string, key);
  EXPECT_EQ(grid->grid_dims_r_n, 1000);
  qel_free_solid_angle(grid);
}
