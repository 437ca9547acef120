// The road of one simulation. Every step either succeeds or ends the run:
// nothing is rolled back, but no good file is ever replaced by a partial
// one, and everything the engine handed out is released on every path.

#include "simulation.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "detector_module.h"
#include "engine_setup.h"
#include "files/atomic_file.h"
#include "output_paths.h"
#include "qel_data.h"
#include "qel_detector.h"
#include "qel_main.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"
#include "qel_xslt.h"
#include "records.h"
#include "run_limits.h"
#include "side_files.h"

namespace qelvox_driver {

namespace {

using qel_programs::ConvolutedSpectra;
using qel_programs::EngineInput;
using qel_programs::EscapeRatioSet;
using qel_programs::InputRecord;
using qel_programs::OutputRecord;
using qel_programs::Releaser;
using qel_programs::EngineArray;
using qel_programs::PhysicsTables;
using qel_programs::SolidAngleGrid;

class Road {
 public:
  explicit Road(Settings &settings) : settings_(settings), options_(settings.options) {}
  bool run();

 private:
  void verbose(const char *format, ...) const __attribute__((format(printf, 2, 3)));

  bool read_input();
  bool make_engine_input();
  bool load_tables();
  bool prepare_solid_angles();
  bool simulate();
  bool prepare_escape_ratios();
  bool convolute();
  bool convolute_with_module(std::vector<double *> &unconvoluted);
  // The lowest order whose convoluted spectrum is missing, or -1.
  int first_missing_order();
  bool check_before_work() const;
  bool write_spectrum_files();
  bool write_output_file();
  bool write_converted_files();

  int n_interactions() const { return input_->general->n_interactions_trajectory; }
  int nchannels() const { return input_->detector->nchannels; }
  int zero_flag() const { return zero_sum_ > 0.0 ? 1 : 0; }
  int first_order() const { return zero_sum_ > 0.0 ? 0 : 1; }
  Calibration calibration() const { return {input_->detector->gain, input_->detector->zero}; }
  // Per order, the start of its block in the engine's spectra.
  std::vector<double *> unconvoluted_orders() const {
    std::vector<double *> orders;
    for (int order = 0; order <= n_interactions(); order++)
      orders.push_back(channels_.get() + static_cast<std::size_t>(order) * static_cast<std::size_t>(nchannels()));
    return orders;
  }

  Settings &settings_;
  qel_main_options &options_;
  InputRecord input_;
  EngineInput engine_input_;
  PhysicsTables tables_;
  SolidAngleGrid solid_angles_;
  EscapeRatioSet escape_ratios_;
  EngineArray channels_;
  EngineArray brute_history_;
  EngineArray var_red_history_;
  std::optional<ConvolutedSpectra> channels_conv_;
  double zero_sum_ = 0.0;
};

void Road::verbose(const char *format, ...) const {
  if (!options_.verbose) return;
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
}

bool Road::read_input() {
  qel_input *input = nullptr;
  if (qel_read_input_xml(settings_.input_file.c_str(), &input) != 1) return false;
  input_.reset(input);
  verbose("Inputfile %s successfully parsed\n", settings_.input_file.c_str());
  if (options_.extra_verbose) qel_print_input(stdout, input_.get());
  return true;
}

bool Road::make_engine_input() { return qel_programs::make_engine_input(input_.get(), engine_input_); }

bool Road::load_tables() {
  return qel_programs::load_physics_tables(settings_.hdf5_file, engine_input_, tables_, options_);
}

// The cache code owns the cache file: it creates a missing one and moves
// an unusable one aside. The driver itself never removes a file there.
bool Road::prepare_solid_angles() {
  if (!options_.use_variance_reduction) {
    verbose("Operating in brute-force mode: solid angle grid is redundant\n");
    verbose("Simulating interactions\n");
    return true;
  }
  if (qel_get_solid_angle_file(&settings_.solid_angles_file, 1) == 0) return false;
  verbose("Querying %s for solid angle grid\n", settings_.solid_angles_file);
  qel_solid_angle *found = nullptr;
  if (qel_find_solid_angle_match(settings_.solid_angles_file, input_.get(), &found, options_) == 0) return false;
  solid_angles_.reset(found);
  if (solid_angles_) {
    verbose("Solid angle grid already present in %s\n", settings_.solid_angles_file);
  } else {
    verbose("Precalculating solid angle grid\n");
    char *input_text = nullptr;
    if (qel_write_input_xml_to_string(&input_text, input_.get()) == 0) return false;
    // The calculation takes over the text, also when it fails.
    qel_solid_angle *computed = nullptr;
    const int calculated = qel_solid_angle_calculation(engine_input_.get(), &computed, input_text, options_);
    solid_angles_.reset(computed);
    if (calculated == 0 || !solid_angles_) return false;
    if (qel_update_solid_angle_hdf5_file(settings_.solid_angles_file, solid_angles_.get()) == 0) return false;
    verbose("%s was successfully updated with new solid angle grid\n", settings_.solid_angles_file);
  }
  verbose("Simulating interactions\n");
  return true;
}

bool Road::simulate() {
  if (qel_main_vox(engine_input_.get(), tables_.get(), 1, channels_.slot(), options_, brute_history_.slot(),
                   var_red_history_.slot(), solid_angles_.get()) == 0) {
    std::fprintf(stderr, "Error in qel_main_vox\n");
    return false;
  }
  solid_angles_.reset();
  verbose("Interactions simulation finished\n");
  tables_.reset();
  zero_sum_ = qel_sum_double(channels_.get(), nchannels());
  channels_conv_.emplace(n_interactions());
  return true;
}

bool Road::prepare_escape_ratios() {
  if (!options_.use_escape_peaks) {
    verbose("No escape peaks requested: escape peak calculation is redundant\n");
    return true;
  }
  if (qel_get_escape_ratios_file(&settings_.escape_ratios_file, 1) == 0) return false;
  verbose("Querying %s for escape peak ratios\n", settings_.escape_ratios_file);
  qel_escape_ratios *found = nullptr;
  if (qel_find_escape_ratios_match(settings_.escape_ratios_file, input_.get(), &found, options_) == 0) return false;
  escape_ratios_.reset(found);
  if (escape_ratios_) {
    verbose("Escape peak ratios already present in %s\n", settings_.escape_ratios_file);
    return true;
  }
  verbose("Precalculating escape peak ratios\n");
  char *input_text = nullptr;
  if (qel_write_input_xml_to_string(&input_text, input_.get()) == 0) return false;
  qel_escape_ratios *computed = nullptr;
  qel_escape_ratios_calculation(input_.get(), &computed, input_text, settings_.hdf5_file, options_,
                                qel_get_default_escape_ratios_options());
  escape_ratios_.reset(computed);
  if (!escape_ratios_) return false;
  if (qel_update_escape_ratios_hdf5_file(settings_.escape_ratios_file, escape_ratios_.get()) == 0) return false;
  verbose("%s was successfully updated with new escape peak ratios\n", settings_.escape_ratios_file);
  return true;
}

bool Road::convolute() {
  std::vector<double *> unconvoluted = unconvoluted_orders();
  bool convoluted = true;
  if (options_.custom_detector_response != nullptr) {
    convoluted = convolute_with_module(unconvoluted);
  } else {
    qel_detector_convolute_all(engine_input_.get(), unconvoluted.data(), channels_conv_->slots(), options_,
                               escape_ratios_.get(), n_interactions(), zero_flag());
    // An order the response could not make (it has said why) ends the run.
    convoluted = first_missing_order() < 0;
    if (!convoluted) std::fprintf(stderr, "Error in qel_detector_convolute_all\n");
  }
  escape_ratios_.reset();
  return convoluted;
}

int Road::first_missing_order() {
  for (int order = first_order(); order <= n_interactions(); order++)
    if (channels_conv_->slots()[order] == nullptr) return order;
  return -1;
}

bool Road::convolute_with_module(std::vector<double *> &unconvoluted) {
  qel_programs::DetectorModule module;
  if (!module.load(options_.custom_detector_response)) return false;
  verbose("qel_detector_convolute_all_custom loaded from %s\n", options_.custom_detector_response);
  auto custom = reinterpret_cast<QelDetectorConvoluteAll>(module.entry());
  custom(engine_input_.get(), unconvoluted.data(), channels_conv_->slots(), options_, escape_ratios_.get(),
         n_interactions(), zero_flag());
  module.close();
  // The spectra are written from these slots next: a module that left one
  // empty has failed, and must not crash the driver.
  const int missing = first_missing_order();
  if (missing >= 0) {
    std::fprintf(stderr, "%s did not fill the convoluted spectrum of interaction order %i\n",
                 options_.custom_detector_response, missing);
    return false;
  }
  return true;
}

// CSV files are claimed first, so that an unwritable one ends the run
// before any SPE file is written; their content follows the SPE files.
// Every file reports its own failure.
bool Road::write_spectrum_files() {
  using qel::files::AtomicFile;
  std::vector<double *> unconvoluted = unconvoluted_orders();
  double **convoluted = channels_conv_->slots();

  std::optional<AtomicFile> csv_noconv, csv_conv;
  for (auto [name, file] : {std::pair{settings_.csv_file_noconv, &csv_noconv}, {settings_.csv_file_conv, &csv_conv}}) {
    if (name == nullptr) continue;
    file->emplace(name);
    if (!(*file)->is_open()) return false;
    verbose("Writing to CSV file %s\n", name);
  }

  for (int order = first_order(); order <= n_interactions(); order++) {
    for (auto [prefix, spectrum] : {std::pair{settings_.spe_file_noconv, unconvoluted[order]},
                                    {settings_.spe_file_conv, convoluted[order]}}) {
      if (prefix == nullptr) continue;
      const std::string name = spe_file_name(prefix, order);
      AtomicFile spe(name);
      if (!spe.is_open()) return false;
      verbose("Writing to SPE file %s\n", name.c_str());
      const std::string text = spe_text(spectrum, nchannels(), calibration());
      if (!spe.write(text.data(), text.size()) || !spe.commit()) return false;
    }
  }

  for (auto [file, spectra] : {std::pair{&csv_noconv, unconvoluted.data()}, {&csv_conv, convoluted}}) {
    if (!file->has_value()) continue;
    const std::string text = csv_text(spectra, first_order(), n_interactions(), nchannels(), calibration());
    if (!(*file)->write(text.data(), text.size()) || !(*file)->commit()) return false;
  }
  return true;
}

bool Road::write_output_file() {
  OutputRecord output(qel_output_raw2struct(input_.get(), brute_history_.get(),
                                            options_.use_variance_reduction ? var_red_history_.get() : nullptr,
                                            channels_conv_->slots(), channels_.get(), settings_.input_file.data(),
                                            zero_flag()));
  if (!output) return false;
  const char *output_path = input_->general->outputfile;
  if (qel_write_output_xml(output_path, output.get()) == 0) return false;
  verbose("Output written to QLVO file %s\n", output_path);
  return true;
}

bool Road::write_converted_files() {
  const char *output_path = input_->general->outputfile;
  struct Conversion {
    const char *target;
    bool html;
    unsigned convoluted;
  };
  const Conversion conversions[] = {
      {settings_.svg_file_conv, false, 1},
      {settings_.svg_file_noconv, false, 0},
      {settings_.htm_file_conv, true, 1},
      {settings_.htm_file_noconv, true, 0},
  };
  for (const Conversion &c : conversions) {
    if (c.target == nullptr) continue;
    const int converted = c.html ? qel_qlvo_to_htm_xslt(output_path, c.target, c.convoluted)
                                 : qel_qlvo_to_svg_xslt(output_path, c.target, c.convoluted);
    if (converted == 0) return false;
    verbose(c.html ? "Output written to HTML file %s\n" : "Output written to SVG file %s\n", c.target);
  }
  return true;
}

// What can be known from the input and the command line is checked
// before the tables are read and the simulation starts.
bool Road::check_before_work() const {
  return run_fits_in_memory(*input_, options_) && outputs_can_be_written(settings_, *input_);
}

bool Road::run() {
  return read_input() && check_before_work() && make_engine_input() && load_tables() && prepare_solid_angles() && simulate() &&
         prepare_escape_ratios() && convolute() && write_spectrum_files() && write_output_file() &&
         write_converted_files();
}

}  // namespace

bool run_simulation(Settings &settings) { return Road(settings).run(); }

}  // namespace qelvox_driver
