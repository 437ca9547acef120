// qelvox: one Monte Carlo simulation of an X-ray fluorescence spectrometer,
// from an input file to an output file and the requested side files.
//
// Exit status 0 after a complete run or --version, 1 on any failure.

#include <cstdio>

#include "driver_options.h"
#include "point_locale.h"
#include "qel_aux.h"
#include "qel_data.h"
#include "qel_random.h"
#include "qel_xml.h"
#include "simulation.h"

namespace {

int run(int argc, char **argv) {
  using namespace qelvox_driver;
  // On this platform the command line already arrives as the bytes that
  // name the files; it is passed on unchanged.
  qel_init_hdf5();
  // A parent reading the progress lines through a pipe sees each at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  qel_programs::set_point_locale();

  Settings settings;
  switch (parse_command_line(argc, argv, settings)) {
    case ParseOutcome::exit_success:
      return 0;
    case ParseOutcome::exit_failure:
      return 1;
    case ParseOutcome::run:
      break;
  }

  if (settings.options.extra_verbose) {
    settings.options.verbose = 1;
    print_option_summary(settings.options);
  }
  if (qel_xmlLoadCatalog() == 0) return 1;
  if (settings.options.verbose) std::printf("XML catalog loaded\n");
  if (qel_get_hdf5_data_file(&settings.hdf5_file) == 0) return 1;
  if (qel_start_random_acquisition() == 0) return 1;

  if (!run_simulation(settings)) return 1;
  return qel_end_random_acquisition() == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) { return run(argc, argv); }
