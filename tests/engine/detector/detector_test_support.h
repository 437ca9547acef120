#ifndef QELVOX_TESTS_DETECTOR_SUPPORT_H
#define QELVOX_TESTS_DETECTOR_SUPPORT_H

// Small fixtures of the detector tests: an engine input with chosen
// detector settings, run options, spectra, and escape-ratio records made
// by hand.

#include <glib.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "qel_detector.h"
#include "qel_main.h"
#include "support/test_inputs.h"

// The default input's engine mirror, its detector changed first.
class EngineInput {
 public:
  explicit EngineInput(const std::function<void(qel_detector &)> &change = {}) : input_(qel_init_empty_input()) {
    if (change) change(*input_->detector);
    qel_input_C2F(input_.get(), &handle_);
  }
  ~EngineInput() { qel_free_input_F(&handle_); }
  EngineInput(const EngineInput &) = delete;
  EngineInput &operator=(const EngineInput &) = delete;

  qel_inputFPtr handle() const { return handle_; }
  qel_input *input() const { return input_.get(); }
  const qel_detector &detector() const { return *input_->detector; }

 private:
  QelInputPtr input_;
  qel_inputFPtr handle_ = nullptr;
};

// Every switch off, one thread.
inline qel_main_options plain_options() {
  qel_main_options options{};
  options.omp_num_threads = 1;
  return options;
}

// A spectrum returned by the engine, released with qel_deallocate.
struct EngineSpectrumDeleter {
  void operator()(double *spectrum) const { qel_deallocate(spectrum); }
};
using EngineSpectrum = std::unique_ptr<double[], EngineSpectrumDeleter>;

inline std::vector<double> convolute(const EngineInput &engine, const std::vector<double> &channels,
                                     qel_main_options options, qel_escape_ratios *ratios = nullptr, int order = 1) {
  double *result = nullptr;
  qel_detector_convolute(engine.handle(), const_cast<double *>(channels.data()), &result, options, ratios, order);
  EngineSpectrum owned(result);
  return {result, result + engine.detector().nchannels};
}

inline double sum(const std::vector<double> &values, std::size_t first = 0, std::size_t last = SIZE_MAX) {
  last = std::min(last, values.size());
  return std::accumulate(values.begin() + static_cast<long>(first), values.begin() + static_cast<long>(last), 0.0);
}

struct EscapeRatiosDeleter {
  void operator()(qel_escape_ratios *r) const { qel_free_escape_ratios(r); }
};
using EscapeRatiosPtr = std::unique_ptr<qel_escape_ratios, EscapeRatiosDeleter>;

// A record of the crystal elements Z on uniform grids, every ratio 0, with
// separate input-energy arrays as a cache would give; fill it with
// fluo_ratio() and compton_ratio().
inline EscapeRatiosPtr make_escape_ratios(std::vector<int> Z, int n_in, double in_min, double in_delta, int n_out,
                                          double out_min, double out_delta, const char *key = "<key/>") {
  auto *r = g_new0(qel_escape_ratios, 1);
  r->n_elements = static_cast<int>(Z.size());
  r->n_fluo_input_energies = n_in;
  r->n_compton_input_energies = n_in;
  r->n_compton_output_energies = n_out;
  r->Z = static_cast<int *>(g_memdup2(Z.data(), sizeof(int) * Z.size()));
  r->fluo_escape_ratios = g_new0(double, Z.size() * QEL_ESCAPE_RATIOS_N_LINES * static_cast<std::size_t>(n_in));
  r->fluo_escape_input_energies = g_new(double, n_in);
  r->compton_escape_input_energies = g_new(double, n_in);
  for (int i = 0; i < n_in; ++i)
    r->fluo_escape_input_energies[i] = r->compton_escape_input_energies[i] = in_min + i * in_delta;
  r->compton_escape_ratios = g_new0(double, static_cast<std::size_t>(n_in) * n_out);
  r->compton_escape_output_energies = g_new(double, n_out);
  for (int j = 0; j < n_out; ++j) r->compton_escape_output_energies[j] = out_min + j * out_delta;
  r->qel_input_string = reinterpret_cast<char *>(xmlCharStrdup(key));
  return EscapeRatiosPtr(r);
}

// R(e, l, i), 1-based.
inline double &fluo_ratio(qel_escape_ratios &r, int e, int l, int i) {
  return r.fluo_escape_ratios[(e - 1) + r.n_elements * ((l - 1) + QEL_ESCAPE_RATIOS_N_LINES * (i - 1))];
}
// C(i, j), 1-based.
inline double &compton_ratio(qel_escape_ratios &r, int i, int j) {
  return r.compton_escape_ratios[(i - 1) + r.n_compton_input_energies * (j - 1)];
}

#endif
