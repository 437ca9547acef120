// qelvox-pymca: quantification of a spectrum fitted by PyMca through
// repeated Monte Carlo simulation of the fit's spectrometer and sample.
//
// Exit status 0 after the output file and the requested side files are
// written, or after --version; 1 on every failure, non-convergence included.

#include <cstdio>

#include "point_locale.h"
#include "pymca_options.h"
#include "qel_aux.h"
#include "qel_random.h"
#include "quantification.h"

namespace {

int run(int argc, char **argv) {
  using namespace qelvox_pymca;
  // On this platform the command line already arrives as the bytes that
  // name the files.
  qel_init_hdf5();
  std::setvbuf(stdout, nullptr, _IONBF, 0);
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
  if (qel_start_random_acquisition() == 0) return 1;
  return run_quantification(settings) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) { return run(argc, argv); }
