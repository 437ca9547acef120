// Every step either succeeds or ends the run; everything the library
// handed out is released once on every path.

#include "reconvolution.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "detector_response_step.h"
#include "escape_ratio_step.h"
#include "qel_data.h"
#include "qel_detector.h"
#include "qel_main.h"
#include "qel_pht.h"
#include "qel_xml.h"
#include "records.h"
#include "verbose.h"

namespace qelvox_conv {

namespace {

using qel_programs::verbose;

class Reconvolution {
 public:
  explicit Reconvolution(Settings &settings) : settings_(settings), options_(settings.options) {}
  bool run() {
    return read_files() && prepare_escape_ratios() && make_engine_input() && convolute() && write_output();
  }

 private:
  bool read_files();
  bool prepare_escape_ratios();
  bool make_engine_input();
  bool convolute();
  bool write_output();

  qel_input *embedded_input() const { return old_output_->input; }
  int n_interactions() const { return embedded_input()->general->n_interactions_trajectory; }

  Settings &settings_;
  qel_main_options &options_;
  qel_programs::OutputRecord old_output_;
  qel_programs::EscapeRatioSet escape_ratios_;
  qel_programs::EngineInput engine_input_;
  std::unique_ptr<qel_programs::ConvolutedSpectra> convoluted_;
};

bool Reconvolution::read_files() {
  qel_output *old_output = nullptr;
  if (qel_read_output_xml(settings_.old_output_file.c_str(), &old_output) == 0) {
    std::fprintf(stderr, "%s could not be read\n", settings_.old_output_file.c_str());
    return false;
  }
  old_output_.reset(old_output);
  if (old_output_->ninteractions != n_interactions()) {
    std::fprintf(stderr, "%s could not be read\n", settings_.old_output_file.c_str());
    return false;
  }
  qel_input *input = nullptr;
  if (qel_read_input_xml(settings_.input_file.c_str(), &input) == 0) {
    std::fprintf(stderr, "%s could not be read\n", settings_.input_file.c_str());
    return false;
  }
  const qel_programs::InputRecord new_detector(input);
  // Only these two come from the input file: gain, zero, noise, Fano
  // factor, live time, channels and crystal are those the raw spectra
  // were simulated with.
  embedded_input()->detector->detector_type = new_detector->detector->detector_type;
  embedded_input()->detector->pulse_width = new_detector->detector->pulse_width;
  pht::SetErrorMessages(0);
  return true;
}

// Keyed by the embedded input with its new detector values.
bool Reconvolution::prepare_escape_ratios() {
  if (!options_.use_escape_peaks) {
    verbose(options_, "No escape peaks requested: escape peak calculation is redundant\n");
    return true;
  }
  char *cache_path = nullptr;
  if (qel_get_escape_ratios_file(&cache_path, 1) == 0) return false;
  const std::unique_ptr<char, decltype(&std::free)> cache(cache_path, std::free);
  gchar *database = nullptr;
  if (qel_get_hdf5_data_file(&database) == 0) return false;
  const std::unique_ptr<gchar, decltype(&g_free)> hdf5_file(database, g_free);
  return qel_programs::find_or_compute_escape_ratios(cache.get(), hdf5_file.get(), embedded_input(), options_,
                                                     escape_ratios_);
}

bool Reconvolution::make_engine_input() {
  qel_input_C2F(embedded_input(), engine_input_.slot());
  return qel_init_input(engine_input_.slot()) != 0;
}

bool Reconvolution::convolute() {
  convoluted_ = std::make_unique<qel_programs::ConvolutedSpectra>(n_interactions());
  const bool convoluted = qel_programs::convolute_all_orders(
      engine_input_.get(), old_output_->channels_unconv, *convoluted_, options_, escape_ratios_.get(),
      n_interactions(), old_output_->use_zero_interactions);
  escape_ratios_.reset();
  return convoluted;
}

// The new record is the old one seen with the new convoluted spectra: it
// borrows every other member, so only the old record is ever released.
bool Reconvolution::write_output() {
  qel_output new_output = *old_output_;
  new_output.channels_conv = convoluted_->slots();
  if (qel_write_output_xml(settings_.new_output_file.c_str(), &new_output) == 0) return false;
  verbose(options_, "Output written to QLVO file %s\n", settings_.new_output_file.c_str());
  return true;
}

}  // namespace

bool run_reconvolution(Settings &settings) { return Reconvolution(settings).run(); }

}  // namespace qelvox_conv
