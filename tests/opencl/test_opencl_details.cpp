// The plug-in's small rules: names of OpenCL status codes in its messages,
// and which device versions it accepts.

#include <gtest/gtest.h>

#include <string>

#include "opencl/device_choice.h"
#include "opencl/opencl_status.h"

// Checks three helpers on plain values, without opening a device: the name for a status code, the
// pass or fail verdict on a call with its message, and the verdict on a version string. Two tests
// walk a table of cases; the third compares captured standard error.
TEST(OpenclStatus, NamesAreThoseOfTheStandardAndOthersUnknown) {
  struct Case {
    cl_int code;
    const char *name;
  };
  // The cases sit on both sides of each gap: -12 and -30 have names, -13 and -29 between them do
  // not.
  const Case cases[] = {
      {0, "CL_SUCCESS"},
      {-1, "CL_DEVICE_NOT_FOUND"},
      {-11, "CL_BUILD_PROGRAM_FAILURE"},
      {-12, "CL_MAP_FAILURE"},
      {-13, "Unknown OpenCL error"},
      {-29, "Unknown OpenCL error"},
      {-30, "CL_INVALID_VALUE"},
      {-46, "CL_INVALID_KERNEL_NAME"},
      {-63, "CL_INVALID_GLOBAL_WORK_SIZE"},
      {-64, "Unknown OpenCL error"},
      {1, "Unknown OpenCL error"},
      {-1001, "Unknown OpenCL error"},
  };
  for (const Case &c : cases) EXPECT_STREQ(qel_cl::clGetErrorString(c.code), c.name) << c.code;
}

TEST(OpenclStatus, AFailingCallIsOneLineOnStandardError) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(qel_cl::status_ok(CL_INVALID_KERNEL_NAME, "clCreateKernel", 123));
  // Runs while the capture is still on, so the exact comparison below also proves that a
  // successful call prints nothing.
  EXPECT_TRUE(qel_cl::status_ok(CL_SUCCESS, "clCreateKernel", 124));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "OpenCL error CL_INVALID_KERNEL_NAME for function clCreateKernel on line 123\n");
}

TEST(OpenclDevice, VersionsFromOnePointOneAreAccepted) {
  struct Case {
    const char *version;
    bool accepted;
  };
  // 2.0 and 3.0 have a minor number below that of 1.1, so comparing minor numbers alone would
  // refuse them.
  const Case cases[] = {
      {"OpenCL 1.0 vendor", false}, {"OpenCL 1.1 vendor", true}, {"OpenCL 1.2 vendor", true},
      {"OpenCL 2.0 vendor", true},  {"OpenCL 3.0 PoCL", true},   {"OpenCL C 1.2", false},
      {"", false},
  };
  for (const Case &c : cases) EXPECT_EQ(qel_cl::version_at_least_1_1(c.version), c.accepted) << c.version;
}
