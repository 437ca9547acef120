/*
 * Computes the solid angle grid on the first chosen OpenCL device and copies it back into the core
 * library's record. The host checks the device, lets the core library fill in axes and sizes,
 * uploads both axes, builds the kernel, runs it block by block and reads all values at once. Each
 * OpenCL object sits in a smart pointer, so an early return after a failure releases what exists
 * so far. The key text is attached last, which makes it the mark of a complete grid.
 */
#include "opencl/device_grid.h"

#include <glib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "opencl/device_choice.h"
#include "opencl/kernel_source.h"
#include "opencl/opencl_status.h"
#include "qel_registry_win.h"

namespace qel_cl {

namespace {

// OpenCL objects released when they go out of scope.
template <class Handle, cl_int (*Release)(Handle)>
struct releaser {
  // A unique_ptr calls its deleter only for a non-null handle, so a create call that failed with a
  // null handle leads to no release.
  void operator()(Handle handle) const { Release(handle); }
};
// OpenCL handles are themselves pointers, while unique_ptr wants the type pointed to; stripping
// one pointer level makes get() return the handle type again.
template <class Handle, cl_int (*Release)(Handle)>
using cl_ptr = std::unique_ptr<std::remove_pointer_t<Handle>, releaser<Handle, Release>>;
using context_ptr = cl_ptr<cl_context, clReleaseContext>;
using queue_ptr = cl_ptr<cl_command_queue, clReleaseCommandQueue>;
using buffer_ptr = cl_ptr<cl_mem, clReleaseMemObject>;
using program_ptr = cl_ptr<cl_program, clReleaseProgram>;
using kernel_ptr = cl_ptr<cl_kernel, clReleaseKernel>;
using event_ptr = cl_ptr<cl_event, clReleaseEvent>;

// GLib's own counterpart to its allocations; plain delete or free must not be mixed in here.
struct glib_string_deleter {
  void operator()(char *text) const { g_free(text); }
};

// Filled by qel_solid_angle_inputs_f and handed on unchanged as kernel arguments 3 to 6.
struct geometry {
  int collimator_present = 0;
  float detector_radius = 0.0f;
  float collimator_radius = 0.0f;
  float collimator_height = 0.0f;
};

// QEL_CL_CHECK returns 0, which reads as false here, so a failed query rejects the device just
// like a version that is too old.
bool device_accepted(cl_device_id device) {
  // Zero-filled and offered one byte short, so the text stays terminated whatever the driver
  // writes.
  char version[1000] = {};
  QEL_CL_CHECK(clGetDeviceInfo(device, CL_DEVICE_VERSION, sizeof version - 1, version, nullptr), "clGetDeviceInfo");
  if (!version_at_least_1_1(version)) {
    std::fprintf(stderr, "OpenCL device version must be at least 1.1\n");
    return false;
  }
  return true;
}

// The program built from the kernel directory's files; nullptr after a
// message.
program_ptr build_program(cl_context context, const device_choice &choice, const char *kernel_directory) {
  // Owns only a directory obtained from the query below; one passed in by the caller stays the
  // caller's and is not freed.
  std::unique_ptr<char, glib_string_deleter> installed;
  if (kernel_directory == nullptr) {
    char *directory = nullptr;
    // The query names its failure itself.
    if (qel_registry_win_query(QEL_REGISTRY_WIN_OPENCL_CODE, &directory) == 0) return nullptr;
    installed.reset(directory);
    kernel_directory = directory;
  }
  std::string source;
  if (!read_kernel_source(kernel_directory, source)) return nullptr;

  const char *text = source.c_str();
  const std::size_t length = source.size();
  cl_int status = CL_SUCCESS;
  program_ptr program(clCreateProgramWithSource(context, 1, &text, &length, &status));
  if (!status_ok(status, "clCreateProgramWithSource", __LINE__)) return nullptr;

  // The kernel is compiled with the same divider that the host uses to size its launches, here
  // "-DRANGE_DIVIDER=8"; changing the constant in the header changes both sides together.
  char options[64];
  std::snprintf(options, sizeof options, "-DRANGE_DIVIDER=%i", range_divider);
  // Without a callback the build call returns only once the build has ended, so its status and log
  // can be used at once.
  status = clBuildProgram(program.get(), static_cast<cl_uint>(choice.devices.size()), choice.devices.data(), options,
                          nullptr, nullptr);
  if (status == CL_BUILD_PROGRAM_FAILURE) {
    std::fprintf(stderr, "build failure\n");
    std::size_t log_size = 0;
    status = clGetProgramBuildInfo(program.get(), choice.devices[0], CL_PROGRAM_BUILD_LOG, 0, nullptr, &log_size);
    if (!status_ok(status, "clGetProgramBuildInfo", __LINE__)) return nullptr;
    // The extra zero byte terminates the log even when the reported size is 0.
    std::vector<char> log(log_size + 1, '\0');
    status = clGetProgramBuildInfo(program.get(), choice.devices[0], CL_PROGRAM_BUILD_LOG, log_size, log.data(),
                                   nullptr);
    if (!status_ok(status, "clGetProgramBuildInfo", __LINE__)) return nullptr;
    std::fprintf(stderr, "%s\n", log.data());
    return nullptr;
  }
  // Any other failure shows when the kernel is made from the program.
  return program;
}

// Exactly sizeof(T) bytes go to the driver, so T has to match the kernel's parameter type; callers
// cast to cl_int or cl_float for that reason. The line is passed in so that a message points to
// the call and not to this helper.
template <class T>
bool set_argument(cl_kernel kernel, cl_uint index, const T &value, int line) {
  return status_ok(clSetKernelArg(kernel, index, sizeof(T), &value), "clSetKernelArg", line);
}

// Takes over the event and releases it whether or not the wait succeeds; the caller must not use
// the handle afterwards.
bool wait_for(cl_event event_handle) {
  event_ptr event(event_handle);
  return status_ok(clWaitForEvents(1, &event_handle), "clWaitForEvents", __LINE__);
}

}  // namespace

int grid_on_device(qel_inputFPtr input, qel_solid_angle **solid_angle, char *input_string, qel_main_options options,
                   const char *kernel_directory) {
  const bool verbose = options.verbose == 1;
  device_choice choice;
  if (!choose_devices(choice)) return 0;
  if (verbose && !choice.graphics) {
    std::printf("No OpenCL GPU devices detected: the solid angle grid is computed on another OpenCL device\n");
    std::fflush(stdout);
  }
  cl_device_id device = choice.devices[0];
  if (!device_accepted(device)) return 0;

  cl_int status = CL_SUCCESS;
  context_ptr context(clCreateContext(nullptr, static_cast<cl_uint>(choice.devices.size()), choice.devices.data(),
                                      nullptr, nullptr, &status));
  QEL_CL_CHECK(status, "clCreateContext");
  // The context spans all chosen devices, but the queue serves the first alone. With properties 0
  // it runs commands in order, so uploads come before launches and launches before the read.
  queue_ptr queue(clCreateCommandQueue(context.get(), device, 0, &status));
  QEL_CL_CHECK(status, "clCreateCommandQueue");

  geometry sizes;
  if (qel_solid_angle_inputs_f(input, solid_angle, &sizes.collimator_present, &sizes.detector_radius,
                               &sizes.collimator_radius, &sizes.collimator_height) == 0)
    return 0;
  qel_solid_angle *grid = *solid_angle;
  const int r_n = grid->grid_dims_r_n;
  const int theta_n = grid->grid_dims_theta_n;
  // With 100 points on an axis, each launch would cover 100 / 8 = 12 of them and all eight only
  // 96, so four would keep no result.
  if (r_n <= 0 || theta_n <= 0 || r_n % range_divider != 0 || theta_n % range_divider != 0) {
    // The launches would leave points of such a grid unset.
    std::fprintf(stderr, "A solid angle grid of %i x %i points does not split into %i x %i OpenCL launches\n", r_n,
                 theta_n, range_divider, range_divider);
    return 0;
  }
  // The copies are float because the buffers are sized and filled in units of sizeof(float).
  const std::vector<float> r_vals(grid->grid_dims_r_vals, grid->grid_dims_r_vals + r_n);
  const std::vector<float> theta_vals(grid->grid_dims_theta_vals, grid->grid_dims_theta_vals + theta_n);
  // Widening the first factor makes the whole product a size_t, so it cannot overflow int.
  const std::size_t n_points = static_cast<std::size_t>(r_n) * theta_n;
  std::vector<float> values(n_points, 0.0f);

  // Both axes are read by every work item: they go to constant memory.
  cl_ulong constant_size = 0;
  QEL_CL_CHECK(clGetDeviceInfo(device, CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, sizeof constant_size, &constant_size,
                               nullptr),
               "clGetDeviceInfo");
  // OpenCL states this limit per buffer; comparing both axes together is the stricter test. For
  // 1024 x 1024 points it asks for 2048 * 4 = 8192 bytes.
  if (static_cast<cl_ulong>(r_n + theta_n) * sizeof(float) > constant_size) {
    std::printf("OpenCL constant buffer size too small\n");
    std::fflush(stdout);
    return 0;
  }

  buffer_ptr r_buffer(clCreateBuffer(context.get(), CL_MEM_READ_ONLY, r_n * sizeof(float), nullptr, &status));
  QEL_CL_CHECK(status, "clCreateBuffer");
  buffer_ptr theta_buffer(clCreateBuffer(context.get(), CL_MEM_READ_ONLY, theta_n * sizeof(float), nullptr, &status));
  QEL_CL_CHECK(status, "clCreateBuffer");
  buffer_ptr values_buffer(
      clCreateBuffer(context.get(), CL_MEM_WRITE_ONLY, n_points * sizeof(float), nullptr, &status));
  QEL_CL_CHECK(status, "clCreateBuffer");
  // Blocking writes: the host data has been taken over by the time each call returns.
  QEL_CL_CHECK(clEnqueueWriteBuffer(queue.get(), r_buffer.get(), CL_TRUE, 0, r_n * sizeof(float), r_vals.data(), 0,
                                    nullptr, nullptr),
               "clEnqueueWriteBuffer");
  QEL_CL_CHECK(clEnqueueWriteBuffer(queue.get(), theta_buffer.get(), CL_TRUE, 0, theta_n * sizeof(float),
                                    theta_vals.data(), 0, nullptr, nullptr),
               "clEnqueueWriteBuffer");

  program_ptr program = build_program(context.get(), choice, kernel_directory);
  if (program == nullptr) return 0;
  kernel_ptr kernel(clCreateKernel(program.get(), "qel_solid_angle_calculation", &status));
  QEL_CL_CHECK(status, "clCreateKernel");
  const cl_int n_hits = hits_per_single;
  // clSetKernelArg wants the address of a plain cl_mem, which the smart pointers do not offer,
  // hence these named copies.
  const cl_mem r_mem = r_buffer.get(), theta_mem = theta_buffer.get(), values_mem = values_buffer.get();
  // The indices follow the kernel's parameter order, so a change there has to be repeated here.
  // The chain stops at the first argument refused.
  if (!set_argument(kernel.get(), 0, r_mem, __LINE__) || !set_argument(kernel.get(), 1, theta_mem, __LINE__) ||
      !set_argument(kernel.get(), 2, values_mem, __LINE__) ||
      !set_argument(kernel.get(), 3, static_cast<cl_int>(sizes.collimator_present), __LINE__) ||
      !set_argument(kernel.get(), 4, static_cast<cl_float>(sizes.detector_radius), __LINE__) ||
      !set_argument(kernel.get(), 5, static_cast<cl_float>(sizes.collimator_radius), __LINE__) ||
      !set_argument(kernel.get(), 6, static_cast<cl_float>(sizes.collimator_height), __LINE__) ||
      !set_argument(kernel.get(), 7, n_hits, __LINE__))
    return 0;

  // 8 x 8 launches, one after the other, each covering one block of the
  // grid: the global IDs are the grid indices.
  const std::size_t global_size[2] = {static_cast<std::size_t>(r_n / range_divider),
                                      static_cast<std::size_t>(theta_n / range_divider)};
  for (int i = 0; i < range_divider; ++i) {
    for (int j = 0; j < range_divider; ++j) {
      // For a 1000 x 1000 grid a block is 125 x 125; i = 2, j = 3 gives offset {250, 375} and
      // covers indices 250 to 374 and 375 to 499.
      const std::size_t offset[2] = {i * global_size[0], j * global_size[1]};
      cl_event launch = nullptr;
      QEL_CL_CHECK(clEnqueueNDRangeKernel(queue.get(), kernel.get(), 2, offset, global_size, nullptr, 0, nullptr,
                                          &launch),
                   "clEnqueueNDRangeKernel");
      // Waiting here keeps one launch in flight at a time and makes the progress line below report
      // finished work.
      if (!wait_for(launch)) return 0;
      if (verbose) {
        // k runs from 1 to 64: the first block prints 1 %, the 32nd 50 % and the last 100 %.
        const int k = i * range_divider + j + 1;
        std::printf("Solid angle calculation at %3i %%\n", k * 100 / (range_divider * range_divider));
        std::fflush(stdout);
      }
    }
  }

  cl_event read = nullptr;
  // This read does not block, so values must stay alive and untouched until the wait below has
  // succeeded.
  QEL_CL_CHECK(clEnqueueReadBuffer(queue.get(), values_mem, CL_FALSE, 0, n_points * sizeof(float), values.data(), 0,
                                   nullptr, &read),
               "clEnqueueReadBuffer");
  if (!wait_for(read)) return 0;
  for (std::size_t k = 0; k < n_points; ++k) grid->solid_angles[k] = values[k];
  // Ownership of the text passes to the record only here; on each earlier return it is still the
  // caller's.
  grid->qel_input_string = input_string;

  // Released by hand so that everything is gone before the closing message, the context last; the
  // emptied pointers then do nothing at scope end.
  kernel.reset();
  program.reset();
  queue.reset();
  values_buffer.reset();
  theta_buffer.reset();
  r_buffer.reset();
  context.reset();
  if (verbose) {
    std::printf("Solid angle calculation finished\n");
    std::fflush(stdout);
  }
  return 1;
}

}  // namespace qel_cl
