// The detector's solid-angle grid on the OpenCL device against the
// engine's own parallel calculation, on the same machine and input:
// wall-clock time of each and how far the two grids lie apart.
//
//   bench_opencl_grid [input.qlvi [hits-per-point [threads]]]
//
// By default the example brass-tube.qlvi, the library's hits_per_single
// and all of the machine's threads for the engine. The device is the
// first platform's graphics device or, without one, its other device.

#include <CL/cl.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlstring.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "opencl/device_choice.h"
#include "opencl/device_grid.h"
#include "qel_aux.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string device_name() {
  qel_cl::device_choice choice;
  if (!qel_cl::choose_devices(choice)) return "none";
  char name[1000] = {};
  clGetDeviceInfo(choice.devices[0], CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
  return std::string(name) + (choice.graphics ? " (GPU)" : " (not a GPU)");
}

// A key text the calculation takes over and releases with xmlFree.
char *key_text(const char *text) { return reinterpret_cast<char *>(xmlStrdup(BAD_CAST text)); }

}  // namespace

int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : std::string(QEL_EXAMPLES_DIR) + "/brass-tube.qlvi";
  if (argc > 2) hits_per_single = std::atoi(argv[2]);
  qel_main_options options{};
  options.omp_num_threads = argc > 3 ? std::atoi(argv[3]) : qel_omp_get_max_threads();

  if (qel_xmlLoadCatalog() != 1) return 1;
  qel_input *input = nullptr;
  if (qel_read_input_xml(path.c_str(), &input) != 1) return 1;
  qel_inputFPtr handle = nullptr;
  qel_input_C2F(input, &handle);
  qel_init_input(&handle);

  std::printf("%s: 1000 x 1000 points x %d directions\n", path.c_str(), hits_per_single);
  std::printf("  OpenCL device: %s\n", device_name().c_str());
  std::fflush(stdout);

  qel_solid_angle *device = nullptr;
  auto start = std::chrono::steady_clock::now();
  const int device_done = qel_cl::grid_on_device(handle, &device, key_text("<device/>"), options, nullptr);
  const double device_seconds = seconds_since(start);
  if (device_done != 1) {
    std::printf("  the device gave no grid\n");
    return 1;
  }

  qel_solid_angle *engine = nullptr;
  start = std::chrono::steady_clock::now();
  if (qel_solid_angle_calculation_f(handle, &engine, key_text("<engine/>"), options) != 1) return 1;
  const double engine_seconds = seconds_since(start);

  // Agreement: the mean of both grids and their mean absolute difference
  // over the points that see the detector.
  double sum_device = 0.0, sum_engine = 0.0, sum_difference = 0.0;
  for (long k = 0; k < 1000L * 1000L; ++k) {
    sum_device += device->solid_angles[k];
    sum_engine += engine->solid_angles[k];
    sum_difference += std::fabs(device->solid_angles[k] - engine->solid_angles[k]);
  }
  std::printf("  device: %.2f s wall\n", device_seconds);
  std::printf("  engine: %.2f s wall on %d threads\n", engine_seconds, options.omp_num_threads);
  std::printf("  engine / device time: %.2f\n", engine_seconds / device_seconds);
  std::printf("  grid sums: device %.6g sr, engine %.6g sr (ratio %.5f); mean |difference| / mean value %.4f\n",
              sum_device, sum_engine, sum_device / sum_engine, sum_difference / sum_engine);

  qel_free_solid_angle(device);
  qel_free_solid_angle(engine);
  qel_free_input_F(&handle);
  qel_free_input(input);
  return 0;
}
