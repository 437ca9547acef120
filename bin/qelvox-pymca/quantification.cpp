// The road of a quantification: import the fit, simulate, compare the
// simulated K-alpha or L-alpha intensities with the fitted areas, adjust
// the weight fractions, and simulate again until they agree; then convolute
// the last simulation and write the files. Every step either succeeds or
// ends the run, and everything handed out is released on every path.

#include "quantification.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "detector_response_step.h"
#include "engine_handles.h"
#include "engine_setup.h"
#include "escape_ratio_step.h"
#include "output_files.h"
#include "qel_aux.h"
#include "qel_pht.h"
#include "qel_pymca.h"
#include "qel_random.h"
#include "qel_xml.h"
#include "qel_xslt.h"
#include "solid_angle_step.h"

namespace qelvox_pymca {

namespace {

// The record's arrays are separate GLib allocations, so they go before the record itself. An array
// added to qel_pymca has to be released here too, since PymcaRecord relies on this function alone.
void free_pymca_record(qel_pymca *record) {
  if (record == nullptr) return;
  g_free(record->z_arr);
  g_free(record->k_alpha);
  g_free(record->l_alpha);
  g_free(record->z_arr_quant);
  g_free(record->z_arr_pymca_conc);
  g_free(record->weight_arr_pymca_conc);
  g_free(record->ignore_elements);
  g_free(record);
}
using PymcaRecord = std::unique_ptr<qel_pymca, Releaser<qel_pymca, free_pymca_record>>;

// Line slots of the engine's history: KL2 and KL3 are the K-alpha lines,
// L3M4 and L3M5 the L-alpha lines.
constexpr int history_slots = 385;
// Slot numbers count from 1; history_sum subtracts 1 when it forms the array index.
constexpr int k_alpha_slots[] = {2, 3};
constexpr int l_alpha_slots[] = {89, 90};

constexpr int max_simulations = 101;
// Limit for the sum of squared relative deviations, applied to K and L separately. A single
// element that is off by 3% adds 0.0009 and passes; one that is off by 4% adds 0.0016 and does
// not.
constexpr double converged_sum = 0.001;
constexpr double converged_roi = 0.05;
// Used for an element the fit gives no concentration for. It falls under the largest cap, so the
// first update can raise it a hundredfold, to 0.01.
constexpr double start_weight = 0.0001;

// How far one update may move a weight: trace elements fast, major ones
// slowly.
double max_scale(double weight) {
  // The first row whose bound is not below the weight wins, so the bounds must stay in ascending
  // order. A weight of 0.3 passes the 0.25 row and stops at 0.375 with a cap of 1.2, so one update
  // takes it to 0.36 at most.
  const struct {
    double up_to;
    double scale;
  } caps[] = {{0.0001, 100.0}, {0.01, 10.0}, {0.1, 2.5}, {0.25, 1.5}, {0.375, 1.2},
              {0.5, 1.1},      {0.6, 1.05},  {0.7, 1.025}};
  for (const auto &cap : caps)
    if (weight <= cap.up_to) return cap.scale;
  return 1.01;
}

// One element whose weight is being fitted. A positive k_exp makes the K lines decide its update;
// otherwise the L lines do. scale keeps the ratio before the cap is applied.
struct QuantifiedElement {
  int Z;
  double weight;
  double k_exp = 0.0, l_exp = 0.0;
  double k_sim = 0.0, l_sim = 0.0;
  double scale = 1.0;
};

// Holds the state of one run. xi_ is the input that gets edited, engine_input_ its mirror for the
// engine: a change to xi_ reaches the simulation only after the mirror is rebuilt. The arrays of
// the latest simulation stay in channels_ and the two histories until simulate() replaces them.
class Quantification {
 public:
  explicit Quantification(Settings &settings) : settings_(settings), options_(settings.options) {}
  ~Quantification() { qel_free_layer(&matrix_); }
  Quantification(const Quantification &) = delete;
  Quantification &operator=(const Quantification &) = delete;
  bool run();

 private:
  // The implicit object counts as argument 1, hence format 2 and first variadic argument 3.
  void verbose(const char *format, ...) const __attribute__((format(printf, 2, 3)));

  bool read_fit();
  bool apply_overrides();
  bool check_input();
  bool make_engine_input();
  bool load_tables();
  bool prepare_solid_angles();
  bool prepare_escape_ratios();
  bool simulate();
  bool single_run();
  bool iterate();
  bool prepare_elements();
  bool update_weights(double &sum_k, double &sum_l);
  bool scale_beam_by_roi(double &sum_roi);
  bool scale_beam_by_scatter();
  void scale_beam(double factor);
  void rebuild_layer();
  bool final_output();

  int n_interactions() const { return xi_->general->n_interactions_trajectory; }
  int nchannels() const { return xi_->detector->nchannels; }
  // channels_ stores one block of nchannels values per interaction order, starting with order 0:
  // with 2048 channels, order 2 begins at index 4096. The pointer is valid until channels_ is
  // reset.
  double *order_spectrum(int order) const {
    return channels_.get() + static_cast<std::size_t>(order) * static_cast<std::size_t>(nchannels());
  }
  double history_sum(int Z, const int (&slots)[2]) const;
  // The switch alone is not enough: a fit without a positive scatter energy and intensity is
  // iterated without beam scaling.
  bool scatter_normalisation() const {
    return settings_.use_rayleigh_normalization && xp_->scatter_energy > 0.0 && xp_->scatter_intensity > 0.0;
  }

  Settings &settings_;
  qel_main_options &options_;
  InputRecord xi_;
  PymcaRecord xp_;
  // The fitted layer as it was before the first rebuild. rebuild_layer composes from this copy; it
  // stays zeroed in a single run.
  qel_layer matrix_{};
  std::vector<QuantifiedElement> elements_;
  int rayleigh_channel_ = 0;
  RebuiltEngineInput engine_input_;
  PhysicsTables tables_;
  SolidAngleGrid solid_angles_;
  EscapeRatioSet escape_ratios_;
  EngineArray channels_;
  EngineArray brute_history_;
  EngineArray var_red_history_;
};

void Quantification::verbose(const char *format, ...) const {
  if (!options_.verbose) return;
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
}

bool Quantification::read_fit() {
  qel_input *input = nullptr;
  qel_pymca *pymca = nullptr;
  const int read = qel_read_input_pymca(settings_.fit_file.data(), &input, &pymca, settings_.use_matrix_override,
                                        settings_.use_roi_normalization, settings_.use_single_run);
  // Both records get their owners before the result is tested, so whatever a failed read handed
  // out is released as well.
  xi_.reset(input);
  xp_.reset(pymca);
  if (read == 0) return false;
  verbose("Inputfile %s successfully parsed\n", settings_.fit_file.c_str());
  return true;
}

bool Quantification::apply_overrides() {
  if (settings_.excitation_file != nullptr) {
    qel_input *file = nullptr;
    if (qel_read_input_xml(settings_.excitation_file, &file) == 0) {
      std::fprintf(stderr, "Override excitation file %s could not be parsed\n", settings_.excitation_file);
      return false;
    }
    // Releases the override input at the end of the block. What is copied into xi_ must therefore
    // share no memory with file.
    InputRecord guard(file);
    if (options_.verbose)
      std::fprintf(stderr, "Override excitation file %s successfully parsed\n", settings_.excitation_file);
    qel_free_excitation(xi_->excitation);
    qel_copy_excitation(file->excitation, &xi_->excitation);
  }
  if (settings_.geometry_file != nullptr) {
    qel_input *file = nullptr;
    if (qel_read_input_xml(settings_.geometry_file, &file) == 0) {
      std::fprintf(stderr, "Override geometry file %s could not be parsed\n", settings_.geometry_file);
      return false;
    }
    InputRecord guard(file);
    if (options_.verbose)
      std::fprintf(stderr, "Override geometry file %s successfully parsed\n", settings_.geometry_file);
    qel_free_geometry(xi_->geometry);
    qel_copy_geometry(file->geometry, &xi_->geometry);
  }
  if (settings_.detector_file != nullptr) {
    qel_input *file = nullptr;
    if (qel_read_input_xml(settings_.detector_file, &file) == 0) return false;
    InputRecord guard(file);
    qel_free_detector(xi_->detector);
    qel_copy_detector(file->detector, &xi_->detector);
  }
  return true;
}

// The engine relies on a valid input; the fit file (and the overrides) are
// outside input. The output record names the file it is written to.
bool Quantification::check_input() {
  // The old name is released before it is replaced, and the new one is a GLib copy, so the record
  // can free it independently of settings_.
  g_free(xi_->general->outputfile);
  xi_->general->outputfile = g_strdup(settings_.output_file.c_str());
  // The result is a set of bits, one per section. With the geometry and detector bits set, the
  // message names "geometry, detector".
  const int invalid = qel_validate_input(xi_.get());
  if (invalid != 0) {
    const struct {
      int flag;
      const char *name;
    } sections[] = {{QEL_SECTION_GENERAL, "general"},       {QEL_SECTION_COMPOSITION, "composition"},
                    {QEL_SECTION_GEOMETRY, "geometry"},     {QEL_SECTION_EXCITATION, "excitation"},
                    {QEL_SECTION_ABSORBERS, "absorbers"},   {QEL_SECTION_DETECTOR, "detector"}};
    std::string names;
    for (const auto &section : sections)
      if (invalid & section.flag) names += std::string(names.empty() ? "" : ", ") + section.name;
    std::fprintf(stderr, "The simulation input made from %s is not valid: check its %s settings\n",
                 settings_.fit_file.c_str(), names.c_str());
    return false;
  }
  if (settings_.use_roi_normalization) {
    // scale_beam_by_roi reads channels up to and including xmax, so with 2048 channels the last
    // permitted value is 2047.
    if (xp_->xmax >= nchannels()) {
      std::fprintf(stderr, "The fit region ends at channel %i, beyond the %i channels of the detector\n", xp_->xmax,
                   nchannels());
      return false;
    }
    // This sum is the divisor of the convergence test and the numerator of the beam factor. The
    // negated comparison also rejects a NaN.
    if (!(xp_->sum_xmin_xmax > 0.0)) {
      std::fprintf(stderr, "The measured spectrum holds no counts in the fit region (channels %i to %i)\n",
                   xp_->xmin, xp_->xmax);
      return false;
    }
  }
  return true;
}

bool Quantification::make_engine_input() { return qel_programs::make_engine_input(xi_.get(), engine_input_); }

bool Quantification::load_tables() {
  return qel_programs::load_physics_tables(settings_.hdf5_file, engine_input_, tables_, options_);
}

bool Quantification::prepare_solid_angles() {
  if (qel_get_solid_angle_file(&settings_.solid_angles_file, 1) == 0) return false;
  return qel_programs::find_or_compute_solid_angles(settings_.solid_angles_file, xi_.get(), engine_input_, options_,
                                                    solid_angles_);
}

// Without escape peaks escape_ratios_ stays empty, and the convolution is handed that empty set.
bool Quantification::prepare_escape_ratios() {
  if (!options_.use_escape_peaks) {
    verbose("No escape peaks requested: calculation is redundant\n");
    return true;
  }
  if (qel_get_escape_ratios_file(&settings_.escape_ratios_file, 1) == 0) return false;
  return qel_programs::find_or_compute_escape_ratios(settings_.escape_ratios_file, settings_.hdf5_file, xi_.get(),
                                                     options_, escape_ratios_);
}

// The old arrays go first, so that two simulations' results are not held at once and the slots are
// empty when the engine fills them.
bool Quantification::simulate() {
  channels_.reset();
  brute_history_.reset();
  var_red_history_.reset();
  verbose("Simulating interactions\n");
  if (qel_main_vox(engine_input_.get(), tables_.get(), 1, channels_.slot(), options_, brute_history_.slot(),
                   var_red_history_.slot(), solid_angles_.get()) == 0) {
    std::fprintf(stderr, "Error in qel_main_vox\n");
    return false;
  }
  verbose("Interactions simulation finished\n");
  return true;
}

// The steps build on each other from left to right: the tables need the engine input, the
// simulation needs tables and solid angles. Escape ratios can come last because the convolution
// uses them, not the simulation.
bool Quantification::single_run() {
  return make_engine_input() && load_tables() && prepare_solid_angles() && simulate() && prepare_escape_ratios();
}

// Adds both lines over interactions 1 to n. The interaction number runs fastest, then the line
// slot, then the element: for Z = 26, slot 2, k = 1 and n = 4 the index is (25 * 385 + 1) * 4 + 0
// = 38504. The indices are computed as long to leave room for large products.
double Quantification::history_sum(int Z, const int (&slots)[2]) const {
  const double *history = var_red_history_.get();
  const long n = n_interactions();
  double sum = 0.0;
  for (int slot : slots)
    for (long k = 1; k <= n; k++) sum += history[((static_cast<long>(Z) - 1) * history_slots + (slot - 1)) * n + (k - 1)];
  return sum;
}

// Start weights and fitted areas of the quantified elements.
bool Quantification::prepare_elements() {
  // A concentration from the fit replaces the start weight. For the areas, K-alpha takes
  // precedence within a peak entry and L-alpha counts only when K-alpha is not positive. An
  // element without either keeps both areas at 0 and is turned away in iterate().
  for (int i = 0; i < xp_->n_z_arr_quant; i++) {
    QuantifiedElement element{xp_->z_arr_quant[i], start_weight};
    for (int j = 0; j < xp_->n_z_arr_pymca_conc; j++)
      if (xp_->z_arr_pymca_conc[j] == element.Z) element.weight = xp_->weight_arr_pymca_conc[j];
    for (int j = 0; j < xp_->n_peaks; j++) {
      if (xp_->z_arr[j] != element.Z) continue;
      if (xp_->k_alpha[j] > 0.0)
        element.k_exp = xp_->k_alpha[j];
      else if (xp_->l_alpha[j] > 0.0)
        element.l_exp = xp_->l_alpha[j];
    }
    elements_.push_back(element);
  }
  return true;
}

// A simulated intensity of 0 against a measured one is a full deviation:
// such an element has not converged, and its weight rises by its cap.
bool Quantification::update_weights(double &sum_k, double &sum_l) {
  // Scales each weight by measured over simulated intensity and collects the squared relative
  // deviations. With k_exp 1000 and k_sim 800 the scale is 1.25 and sum_k grows by 0.04; a weight
  // of 0.2 has a cap of 1.5, so it becomes 0.25. The sums judge the simulation just run, not the
  // new weights.
  verbose("Recalculating weight fractions\n");
  sum_k = 0.0;
  sum_l = 0.0;
  for (QuantifiedElement &e : elements_) {
    e.k_sim = history_sum(e.Z, k_alpha_slots);
    e.l_sim = history_sum(e.Z, l_alpha_slots);
    const double cap = max_scale(e.weight);
    if (e.k_exp > 0.0) {
      e.scale = e.k_sim > 0.0 ? e.k_exp / e.k_sim : cap;
      sum_k += (e.k_exp - e.k_sim) * (e.k_exp - e.k_sim) / (e.k_exp * e.k_exp);
    } else {
      e.scale = e.l_sim > 0.0 ? e.l_exp / e.l_sim : cap;
      sum_l += (e.l_exp - e.l_sim) * (e.l_exp - e.l_sim) / (e.l_exp * e.l_exp);
    }
    // The cap limits increases only; a scale below 1 is applied in full.
    e.weight *= std::min(e.scale, cap);
    // Stops here so that an infinite or NaN weight does not get into the layer composition and the
    // next simulation.
    if (!std::isfinite(e.weight)) {
      std::fprintf(stderr, "The weight fraction of element %i is no longer a number: the quantification cannot converge\n",
                   e.Z);
      return false;
    }
  }
  return true;
}

// Both polarisation components get the same factor, which keeps their ratio. This edits xi_ alone;
// iterate() passes the change on by rebuilding the engine input.
void Quantification::scale_beam(double factor) {
  qel_excitation &excitation = *xi_->excitation;
  for (int i = 0; i < excitation.n_discrete; i++) {
    excitation.discrete[i].horizontal_intensity *= factor;
    excitation.discrete[i].vertical_intensity *= factor;
  }
  for (int i = 0; i < excitation.n_continuous; i++) {
    excitation.continuous[i].horizontal_intensity *= factor;
    excitation.continuous[i].vertical_intensity *= factor;
  }
}

bool Quantification::scale_beam_by_roi(double &sum_roi) {
  verbose("Scaling beam intensity according to region of interest intensity integration\n");
  double *convoluted = nullptr;
  // Takes the spectrum of the highest order and convolutes it, since the measured counts it is
  // compared with include the detector's response.
  qel_detector_convolute(engine_input_.get(), order_spectrum(n_interactions()), &convoluted, options_,
                         escape_ratios_.get(), n_interactions());
  sum_roi = 0.0;
  for (int c = xp_->xmin; c <= xp_->xmax; c++) sum_roi += convoluted[c];
  // Released before the check, so the error return does not leak it.
  qel_deallocate(convoluted);
  if (!(sum_roi > 0.0) || !std::isfinite(sum_roi)) {
    std::fprintf(stderr,
                 "The simulated spectrum holds no counts in the region of interest (channels %i to %i): the beam "
                 "cannot be scaled\n",
                 xp_->xmin, xp_->xmax);
    return false;
  }
  // With 50000 measured and 40000 simulated counts the beam is scaled by 1.25.
  scale_beam(xp_->sum_xmin_xmax / sum_roi);
  return true;
}

bool Quantification::scale_beam_by_scatter() {
  verbose("Scaling beam intensity according to Rayleigh signal\n");
  // Reads one channel of the unconvoluted highest-order spectrum. It becomes a divisor below,
  // hence the test for zero, NaN and infinity.
  const double simulated = order_spectrum(n_interactions())[rayleigh_channel_];
  if (!(simulated > 0.0) || !std::isfinite(simulated)) {
    std::fprintf(stderr,
                 "The simulated spectrum holds no counts in channel %i of the scatter peak: the beam cannot be "
                 "scaled\n",
                 rayleigh_channel_);
    return false;
  }
  scale_beam(xp_->scatter_intensity / simulated);
  return true;
}

void Quantification::rebuild_layer() {
  // Runs in step with elements_, whose order follows z_arr_quant. The composition starts from
  // matrix_ instead of the previous layer, so earlier weights do not pile up in it.
  std::vector<double> weights;
  for (const QuantifiedElement &e : elements_) weights.push_back(e.weight);
  qel_layer &layer = xi_->composition->layers[xp_->ilay_pymca];
  qel_free_layer(&layer);
  layer = qel_ilay_composition_pymca(&matrix_, xp_.get(), weights.data());
  // The composition may have rescaled them.
  for (std::size_t i = 0; i < elements_.size(); i++) elements_[i].weight = weights[i];
}

bool Quantification::iterate() {
  // Has to come before rebuild_layer, which frees this layer and composes its successor from the
  // copy.
  qel_copy_layer2(&xi_->composition->layers[xp_->ilay_pymca], &matrix_);
  prepare_elements();
  rebuild_layer();

  if (!make_engine_input() || !load_tables() || !prepare_solid_angles()) return false;
  pht::SetErrorMessages(0);
  if (!prepare_escape_ratios()) return false;

  if (scatter_normalisation()) {
    // Truncated towards zero, as a channel number is.
    const double channel = std::trunc((xp_->scatter_energy - xi_->detector->zero) / xi_->detector->gain);
    // The negated test also catches NaN and infinity, for instance from a gain of 0, before the
    // cast to int, which would be undefined for them. An energy of 10 with zero 0 and gain 0.03
    // gives 333.3 and thus channel 333.
    if (!(channel >= 0.0 && channel < nchannels())) {
      std::fprintf(stderr, "Channel of excitation energy is not included in spectrum from pymca\n");
      return false;
    }
    rayleigh_channel_ = static_cast<int>(channel);
  }
  // update_weights divides by k_exp or, failing that, l_exp, so an element with neither would
  // yield NaN.
  for (const QuantifiedElement &e : elements_) {
    if (!(e.k_exp > 0.0) && !(e.l_exp > 0.0)) {
      std::printf("k_exp/l_exp problem detected\n");
      return false;
    }
  }

  // The start values lie above the limits, so a first pass that only scales the beam cannot count
  // as converged: 0.01 exceeds 0.001, and five times the measured region sum is a deviation of 4.
  double sum_k = 0.01, sum_l = 0.01;
  double sum_roi = settings_.use_roi_normalization ? 5.0 * xp_->sum_xmin_xmax : xp_->sum_xmin_xmax;
  for (int i = 1;; i++) {
    if (i > max_simulations) {
      std::fprintf(stderr, "No convergence after %i iterations... Fatal error\n", max_simulations);
      return false;
    }
    if (!simulate()) return false;

    // Chooses what this pass adjusts. With scatter normalisation pass 1 scales the beam alone and
    // later passes do both; with ROI normalisation odd passes scale the beam and even ones update
    // the weights; otherwise each pass updates the weights. On an ROI beam pass, sum_k and sum_l
    // keep their values from the previous weight pass.
    bool update = true, roi = false, scatter = false;
    if (scatter_normalisation()) {
      scatter = true;
      update = i > 1;
    } else if (settings_.use_roi_normalization) {
      roi = i % 2 == 1;
      update = !roi;
    }
    if (update && !update_weights(sum_k, sum_l)) return false;
    if (roi && !scale_beam_by_roi(sum_roi)) return false;
    if (scatter && !scale_beam_by_scatter()) return false;
    if (update) rebuild_layer();

    // The mirror still describes the old weights and beam. It is rebuilt from xi_, initialised,
    // and given the data from the already loaded tables again; without this the next pass would
    // repeat the old input.
    engine_input_.reset();
    qel_input_C2F(xi_.get(), engine_input_.slot());
    if (qel_init_input(engine_input_.slot()) == 0) return false;
    qel_update_input_from_hdf5(engine_input_.get(), tables_.get());

    std::printf("Iteration: %i\n", i);
    std::printf("sum_k: %g\n", sum_k);
    std::printf("sum_l: %g\n", sum_l);
    // Written so that a NaN anywhere counts as not converged.
    const double roi_deviation =
        settings_.use_roi_normalization ? std::fabs(sum_roi - xp_->sum_xmin_xmax) / xp_->sum_xmin_xmax : 0.0;
    if (sum_k <= converged_sum && sum_l <= converged_sum && roi_deviation <= converged_roi) return true;
  }
}

bool Quantification::final_output() {
  // Simulation is over, and neither the tables nor the solid angles are used from here on, so
  // their memory is freed before the convolution.
  tables_.reset();
  solid_angles_.reset();
  const int n = n_interactions();
  // Sums the order 0 block, which lies at the start of channels_. If it holds no counts, zero_flag
  // is 0 and the spectrum files begin at order 1.
  const double zero_sum = qel_sum_double(channels_.get(), nchannels());
  const int zero_flag = zero_sum > 0.0 ? 1 : 0;
  std::vector<double *> unconvoluted;
  // These pointers lead into channels_, which must therefore stay alive until the spectrum files
  // are written.
  for (int order = 0; order <= n; order++) unconvoluted.push_back(order_spectrum(order));
  ConvolutedSpectra convoluted(n);
  const bool convoluted_all = qel_programs::convolute_all_orders(engine_input_.get(), unconvoluted.data(), convoluted,
                                                                 options_, escape_ratios_.get(), n, zero_flag);
  escape_ratios_.reset();
  if (!convoluted_all) return false;

  if (qel_end_random_acquisition() == 0) return false;

  OutputRecord output(qel_output_raw2struct(xi_.get(), brute_history_.get(), var_red_history_.get(),
                                            convoluted.slots(), channels_.get(), settings_.fit_file.data(),
                                            zero_flag));
  if (!output) return false;
  // Comes before the SVG step, which reads this file back by name.
  if (qel_write_output_xml(settings_.output_file.c_str(), output.get()) == 0) return false;
  verbose("Output written to QLVO file %s\n", settings_.output_file.c_str());
  output.reset();

  const SpectrumFiles files{settings_.spe_file_noconv, settings_.spe_file_conv, settings_.csv_file_noconv,
                            settings_.csv_file_conv};
  const Spectra spectra{unconvoluted.data(), convoluted.slots(), zero_flag ? 0 : 1, n, nchannels(),
                        {xi_->detector->gain, xi_->detector->zero}};
  if (!write_spectrum_files(files, spectra, options_.verbose != 0)) return false;

  // Here 1 asks for the convoluted spectra and 0 for the unconvoluted ones.
  for (const auto &[target, convoluted_flag] :
       {std::pair{settings_.svg_file_conv, 1u}, std::pair{settings_.svg_file_noconv, 0u}}) {
    if (target == nullptr) continue;
    if (qel_qlvo_to_svg_xslt(settings_.output_file.c_str(), target, convoluted_flag) == 0) return false;
    verbose("Output written to SVG file %s\n", target);
  }
  return true;
}

// Validation follows the overrides so that it covers the replaced sections too. The output stage
// is reached only after a successful simulation, which it needs for channels_ and the histories.
bool Quantification::run() {
  if (!read_fit() || !apply_overrides() || !check_input()) return false;
  const bool simulated = settings_.use_single_run ? single_run() : iterate();
  return simulated && final_output();
}

}  // namespace

// The temporary object is destroyed at the end of this statement, so its records and arrays are
// released before the caller gets the result.
bool run_quantification(Settings &settings) { return Quantification(settings).run(); }

}  // namespace qelvox_pymca
