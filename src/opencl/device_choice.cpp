#include "opencl/device_choice.h"

#include <CL/cl_ext.h>

#include <cstdio>

#include "opencl/opencl_status.h"

#ifndef CL_PLATFORM_NOT_FOUND_KHR
#define CL_PLATFORM_NOT_FOUND_KHR -1001
#endif

namespace qel_cl {

namespace {

// Devices of one type; an absent type is no error.
bool devices_of_type(cl_platform_id platform, cl_device_type type, std::vector<cl_device_id> &devices) {
  cl_uint n = 0;
  cl_int status = clGetDeviceIDs(platform, type, 0, nullptr, &n);
  devices.clear();
  if (status == CL_DEVICE_NOT_FOUND || (status == CL_SUCCESS && n == 0)) return true;
  QEL_CL_CHECK(status, "clGetDeviceIDs");
  devices.resize(n);
  status = clGetDeviceIDs(platform, type, n, devices.data(), nullptr);
  QEL_CL_CHECK(status, "clGetDeviceIDs");
  return true;
}

}  // namespace

bool choose_devices(device_choice &choice) {
  cl_uint n_platforms = 0;
  cl_int status = clGetPlatformIDs(0, nullptr, &n_platforms);
  // An ICD loader without any installed platform answers with the
  // extension's own code rather than with a count of 0.
  if (status == CL_PLATFORM_NOT_FOUND_KHR || (status == CL_SUCCESS && n_platforms == 0)) {
    std::fprintf(stderr, "No OpenCL platform detected\n");
    return false;
  }
  QEL_CL_CHECK(status, "clGetPlatformIDs");
  std::vector<cl_platform_id> platforms(n_platforms);
  status = clGetPlatformIDs(n_platforms, platforms.data(), nullptr);
  QEL_CL_CHECK(status, "clGetPlatformIDs");
  choice.platform = platforms[0];
  char name[1000] = {};
  status = clGetPlatformInfo(choice.platform, CL_PLATFORM_NAME, sizeof name, name, nullptr);
  QEL_CL_CHECK(status, "clGetPlatformInfo");

  if (!devices_of_type(choice.platform, CL_DEVICE_TYPE_GPU, choice.devices)) return false;
  choice.graphics = !choice.devices.empty();
  // Without a graphics device the same kernel runs on whatever device the
  // platform offers (a processor): still the device's single precision,
  // and usually faster than the engine's own calculation.
  if (!choice.graphics && !devices_of_type(choice.platform, CL_DEVICE_TYPE_ALL, choice.devices)) return false;
  if (choice.devices.empty()) {
    std::fprintf(stderr, "No OpenCL GPU devices detected\n");
    return false;
  }
  return true;
}

bool version_at_least_1_1(const char *device_version) {
  int major = 0, minor = 0;
  if (device_version == nullptr || std::sscanf(device_version, "OpenCL %i.%i ", &major, &minor) != 2) return false;
  return major > 1 || (major == 1 && minor >= 1);
}

}  // namespace qel_cl
