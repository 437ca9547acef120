// qelvox-conv: the unconvoluted spectra of an output file convoluted anew
// with the detector type and pulse width of an input file, written to a
// new output file. No photon transport runs.
//
// Exit status 0 after the new output file is written or --version, 1 on
// any failure.

#include "conv_options.h"
#include "point_locale.h"
#include "qel_aux.h"
#include "qel_random.h"
#include "qel_xml.h"
#include "reconvolution.h"

namespace {

int run(int argc, char **argv) {
  using namespace qelvox_conv;
  // On this platform the command line already arrives as the bytes that
  // name the files; it is passed on unchanged.
  qel_init_hdf5();
  Settings settings;
  qel_programs::set_point_locale();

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
  if (qel_xmlLoadCatalog() == 0 || qel_start_random_acquisition() == 0) return 1;
  const bool written = run_reconvolution(settings);
  qel_end_random_acquisition();
  return written ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) { return run(argc, argv); }
