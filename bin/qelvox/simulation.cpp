// The road of one simulation. Every step either succeeds or ends the run:
// nothing is rolled back, but no good file is ever replaced by a partial
// one, and everything the engine handed out is released on every path.

#include "simulation.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "detector_response_step.h"
#include "engine_setup.h"
#include "escape_ratio_step.h"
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
#include "solid_angle_step.h"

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

// Carries one run from the parsed input to the last converted file. Each step leaves its result in
// a member that later steps read, and returns false to stop the chain in run(). The input record
// feeds the limits check, the engine input and the tables; simulate() fills the spectra and
// histories; convolute() derives the second set of spectra, and the writers use both. The steps
// therefore depend on their order, and the owning members release what they hold when the object
// is destroyed.
class Road {
 public:
  // Only references are kept, so the settings must outlive the object; options_ is an alias of
  // settings.options, not a copy.
  explicit Road(Settings &settings) : settings_(settings), options_(settings.options) {}
  bool run();

 private:
  // The format is argument 2 for the attribute because the implicit this pointer counts as
  // argument 1.
  void verbose(const char *format, ...) const __attribute__((format(printf, 2, 3)));

  bool read_input();
  bool make_engine_input();
  bool load_tables();
  bool prepare_solid_angles();
  bool simulate();
  bool prepare_escape_ratios();
  bool convolute();
  bool check_before_work() const;
  bool write_spectrum_files();
  bool write_output_file();
  bool write_converted_files();

  // This and the other accessors that go through input_ need read_input() to have succeeded.
  int n_interactions() const { return input_->general->n_interactions_trajectory; }
  int nchannels() const { return input_->detector->nchannels; }
  int zero_flag() const { return zero_sum_ > 0.0 ? 1 : 0; }
  // Order 0 is written only when its spectrum has a positive sum; otherwise the files start at
  // order 1. zero_flag() tells the library the same thing, so the two must keep the same test.
  int first_order() const { return zero_sum_ > 0.0 ? 0 : 1; }
  Calibration calibration() const { return {input_->detector->gain, input_->detector->zero}; }
  // Per order, the start of its block in the engine's spectra.
  std::vector<double *> unconvoluted_orders() const {
    // The pointers lead into channels_ and own nothing. There are n_interactions() + 1 of them,
    // since order 0 has a block too: with 2048 channels, order 2 starts at element 4096. The casts
    // make the product a size_t, beyond the range of int.
    std::vector<double *> orders;
    for (int order = 0; order <= n_interactions(); order++)
      orders.push_back(channels_.get() + static_cast<std::size_t>(order) * static_cast<std::size_t>(nchannels()));
    return orders;
  }

  // Not const, because the solid angle and escape ratio steps pass the addresses of its path
  // pointers to the library.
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
  // Optional because its size, the number of interactions, is known only once the input has been
  // read.
  std::optional<ConvolutedSpectra> channels_conv_;
  // Set by simulate(); until then 0.0 makes first_order() answer 1.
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
  // Ownership passes to input_ only after a successful parse; from here on the record is released
  // with the object.
  input_.reset(input);
  verbose("Inputfile %s successfully parsed\n", settings_.input_file.c_str());
  if (options_.extra_verbose) qel_print_input(stdout, input_.get());
  return true;
}

bool Road::make_engine_input() { return qel_programs::make_engine_input(input_.get(), engine_input_); }

bool Road::load_tables() {
  return qel_programs::load_physics_tables(settings_.hdf5_file, engine_input_, tables_, options_);
}

bool Road::prepare_solid_angles() {
  // Brute force leaves solid_angles_ as it was constructed, and simulate() passes its pointer on
  // all the same.
  if (!options_.use_variance_reduction) {
    verbose("Operating in brute-force mode: solid angle grid is redundant\n");
    verbose("Simulating interactions\n");
    return true;
  }
  // The path must be settled before the next call, which reads it from the same setting.
  if (qel_get_solid_angle_file(&settings_.solid_angles_file, 1) == 0) return false;
  if (!qel_programs::find_or_compute_solid_angles(settings_.solid_angles_file, input_.get(), engine_input_, options_,
                                                  solid_angles_))
    return false;
  verbose("Simulating interactions\n");
  return true;
}

bool Road::simulate() {
  // The engine stores its three result arrays through the slots, so channels_ and both histories
  // own them afterwards.
  if (qel_main_vox(engine_input_.get(), tables_.get(), 1, channels_.slot(), options_, brute_history_.slot(),
                   var_red_history_.slot(), solid_angles_.get()) == 0) {
    std::fprintf(stderr, "Error in qel_main_vox\n");
    return false;
  }
  // The grid and, below, the tables are released before the later steps allocate their own data.
  // The escape ratio step takes the database path, not these tables.
  solid_angles_.reset();
  verbose("Interactions simulation finished\n");
  tables_.reset();
  // Summing the first nchannels() values covers exactly the block of order 0, which lies at the
  // start of the array.
  zero_sum_ = qel_sum_double(channels_.get(), nchannels());
  channels_conv_.emplace(n_interactions());
  return true;
}

bool Road::prepare_escape_ratios() {
  if (!options_.use_escape_peaks) {
    verbose("No escape peaks requested: escape peak calculation is redundant\n");
    return true;
  }
  // As with the solid angles, the path is settled first and then read by the search or
  // computation.
  if (qel_get_escape_ratios_file(&settings_.escape_ratios_file, 1) == 0) return false;
  return qel_programs::find_or_compute_escape_ratios(settings_.escape_ratios_file, settings_.hdf5_file, input_.get(),
                                                     options_, escape_ratios_);
}

bool Road::convolute() {
  std::vector<double *> unconvoluted = unconvoluted_orders();
  const bool convoluted = qel_programs::convolute_all_orders(engine_input_.get(), unconvoluted.data(), *channels_conv_,
                                                             options_, escape_ratios_.get(), n_interactions(),
                                                             zero_flag());
  // Nothing after the convolution reads the ratios, so they are released whether it succeeded or
  // not; the result was saved beforehand.
  escape_ratios_.reset();
  return convoluted;
}

// CSV files are claimed first, so that an unwritable one ends the run
// before any SPE file is written; their content follows the SPE files.
// Every file reports its own failure.
bool Road::write_spectrum_files() {
  using qel::files::AtomicFile;
  std::vector<double *> unconvoluted = unconvoluted_orders();
  double **convoluted = channels_conv_->slots();

  std::optional<AtomicFile> csv_noconv, csv_conv;
  // A null name means the file was not requested: its optional stays empty, which the last loop
  // uses to skip it. The pairs hold the addresses of the optionals, so emplace acts on the
  // variables above.
  for (auto [name, file] : {std::pair{settings_.csv_file_noconv, &csv_noconv}, {settings_.csv_file_conv, &csv_conv}}) {
    if (name == nullptr) continue;
    file->emplace(name);
    if (!(*file)->is_open()) return false;
    verbose("Writing to CSV file %s\n", name);
  }

  // Both arrays are indexed by the order itself, so starting at 1 skips entry 0 without shifting
  // the others.
  for (int order = first_order(); order <= n_interactions(); order++) {
    for (auto [prefix, spectrum] : {std::pair{settings_.spe_file_noconv, unconvoluted[order]},
                                    {settings_.spe_file_conv, convoluted[order]}}) {
      if (prefix == nullptr) continue;
      const std::string name = spe_file_name(prefix, order);
      AtomicFile spe(name);
      if (!spe.is_open()) return false;
      verbose("Writing to SPE file %s\n", name.c_str());
      const std::string text = spe_text(spectrum, nchannels(), calibration());
      // A failed write is never committed. Each file is committed before the next is opened, so
      // SPE files finished earlier stay in place when a later one fails.
      if (!spe.write(text.data(), text.size()) || !spe.commit()) return false;
    }
  }

  for (auto [file, spectra] : {std::pair{&csv_noconv, unconvoluted.data()}, {&csv_conv, convoluted}}) {
    if (!file->has_value()) continue;
    // The arrays are passed unshifted because csv_text also indexes them by order.
    const std::string text = csv_text(spectra, first_order(), n_interactions(), nchannels(), calibration());
    if (!(*file)->write(text.data(), text.size()) || !(*file)->commit()) return false;
  }
  return true;
}

bool Road::write_output_file() {
  // Without variance reduction a null pointer stands in for that history. data() is used for the
  // file name because it yields a non-const char pointer, which c_str() does not.
  OutputRecord output(qel_output_raw2struct(input_.get(), brute_history_.get(),
                                            options_.use_variance_reduction ? var_red_history_.get() : nullptr,
                                            channels_conv_->slots(), channels_.get(), settings_.input_file.data(),
                                            zero_flag()));
  if (!output) return false;
  const char *output_path = input_->general->outputfile;
  // This file must be complete before write_converted_files(), whose conversions are given its
  // path rather than the record in memory.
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
  // Targets are handled in table order; a null one was not requested, and the first failure leaves
  // the remaining ones unwritten.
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
  // The memory limits come first, so the output paths are not examined for a run that is refused
  // anyway.
  return run_fits_in_memory(*input_, options_) && outputs_can_be_written(settings_, *input_);
}

bool Road::run() {
  // The && chain fixes the order and stops at the first false, so a step can rely on the results
  // of all steps before it.
  return read_input() && check_before_work() && make_engine_input() && load_tables() && prepare_solid_angles() && simulate() &&
         prepare_escape_ratios() && convolute() && write_spectrum_files() && write_output_file() &&
         write_converted_files();
}

}  // namespace

// The temporary lives until the end of this statement, so everything it owns is released before
// the caller sees the result.
bool run_simulation(Settings &settings) { return Road(settings).run(); }

}  // namespace qelvox_driver
