#ifndef QELVOX_OPENCL_DEVICE_CHOICE_H
#define QELVOX_OPENCL_DEVICE_CHOICE_H

// Which OpenCL devices compute the grid: those of the first platform,
// graphics devices first.

#include <CL/cl.h>

#include <vector>

namespace qel_cl {

struct device_choice {
  cl_platform_id platform = nullptr;
  std::vector<cl_device_id> devices;  // the context's; the first runs the kernel
  bool graphics = false;              // the devices are GPUs
};

// The GPU devices of the first platform or, where it has none, all its
// other devices. False after a message: "No OpenCL platform detected"
// (also when the loader finds no platform at all), "No OpenCL GPU devices
// detected" (no device of any kind), or an OpenCL error line.
bool choose_devices(device_choice &choice);

// True for a CL_DEVICE_VERSION text "OpenCL major.minor ..." of 1.1 or
// later.
bool version_at_least_1_1(const char *device_version);

}  // namespace qel_cl

#endif
