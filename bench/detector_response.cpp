// Speed of the detector response and of the escape-ratio calculation.
//
//   bench_detector_response [convolution | escape [photons per energy [database.h5]]]
//
// convolution: a 2048-channel spectrum of lines on a continuum, orders
// 0..4, convoluted with the resolution alone, with escape peaks from a
// table of the default size, and with pile-up and Poisson noise too, on 1
// thread and on all. escape: the escape ratios of the default input's
// silicon crystal at the default settings (or the photon count given),
// from the test suite's physics database unless another is named.

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <glib.h>
#include <libxml/xmlmemory.h>

#include "qel_aux.h"
#include "qel_detector.h"
#include "qel_main.h"
#include "qel_pht.h"
#include "qel_xml.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run cannot distort the measured
// interval.
double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Lines of a brass-like sample on a falling continuum, smaller for higher
// orders.
std::vector<double> test_spectrum(int nchannels, double gain, int order) {
  // Channel c stands for the energy c * gain, with no offset. The gain must place the highest
  // line, 25.0, below nchannels, because the line loop indexes W directly.
  std::vector<double> W(static_cast<std::size_t>(nchannels));
  const double lines[] = {8.04, 8.90, 8.64, 9.57, 17.5, 19.6, 25.0};
  for (int c = 0; c < nchannels; ++c) {
    const double E = c * gain;
    // The continuum starts at 1.0 and is zero below it; at E = 15 it has fallen to 20 / e, about
    // 7.4 counts.
    W[static_cast<std::size_t>(c)] = E >= 1.0 ? 20.0 * std::exp(-E / 15.0) : 0.0;
  }
  // Each line fills a single channel, its position truncated to an integer: with a gain of 0.03,
  // 8.90 / 0.03 = 296.7 goes to channel 296. Adding keeps the continuum underneath.
  for (double line : lines) W[static_cast<std::size_t>(line / gain)] += 1e4;
  // Order k is the same shape divided by k + 1, so the 1e4 counts of a line become 2000 at order
  // 4.
  for (double &value : W) value /= (order + 1);
  return W;
}

// A silicon table of the default size, escape falling with energy.
qel_escape_ratios *silicon_table() {
  const qel_escape_ratios_options o = qel_get_default_escape_ratios_options();
  auto *r = g_new0(qel_escape_ratios, 1);
  r->n_elements = 1;
  r->n_fluo_input_energies = r->n_compton_input_energies = o.n_input_energies;
  r->n_compton_output_energies = o.n_compton_output_energies;
  r->Z = g_new(int, 1);
  r->Z[0] = 14;
  r->fluo_escape_input_energies = g_new(double, o.n_input_energies);
  for (int i = 0; i < o.n_input_energies; ++i)
    r->fluo_escape_input_energies[i] = o.input_energy_min + i * o.input_energy_delta;
  // Both tables share one array of input energies, so changing it affects both, and it must be
  // released only once.
  r->compton_escape_input_energies = r->fluo_escape_input_energies;
  // The line index runs fastest here: an entry is at line + QEL_ESCAPE_RATIOS_N_LINES * i for
  // input energy i. Zero filling matters, since only two lines are set below.
  r->fluo_escape_ratios = g_new0(double, static_cast<std::size_t>(QEL_ESCAPE_RATIOS_N_LINES) * o.n_input_energies);
  for (int i = 0; i < o.n_input_energies; ++i) {
    const double E = r->fluo_escape_input_energies[i];
    // At or below 1.84 the ratios stay zero. Above it they fall from their full value: at E = 3.68
    // the factor is 0.5^2.5 = 0.177, giving about 0.0018 and 0.0009.
    if (E <= 1.84) continue;
    r->fluo_escape_ratios[2 + QEL_ESCAPE_RATIOS_N_LINES * i] = 0.01 * std::pow(1.84 / E, 2.5);
    r->fluo_escape_ratios[1 + QEL_ESCAPE_RATIOS_N_LINES * i] = 0.005 * std::pow(1.84 / E, 2.5);
  }
  r->compton_escape_output_energies = g_new(double, o.n_compton_output_energies);
  for (int j = 0; j < o.n_compton_output_energies; ++j)
    r->compton_escape_output_energies[j] = o.compton_output_energy_min + j * o.compton_output_energy_delta;
  // Here the input energy runs fastest, i + n_input_energies * j, unlike the line table. Only
  // output energies below the input energy get a nonzero ratio. The cast makes the size product
  // use std::size_t instead of int.
  r->compton_escape_ratios = g_new0(double, static_cast<std::size_t>(o.n_input_energies) * o.n_compton_output_energies);
  for (int i = 0; i < o.n_input_energies; ++i)
    for (int j = 0; j < o.n_compton_output_energies; ++j)
      if (r->compton_escape_output_energies[j] < r->fluo_escape_input_energies[i])
        r->compton_escape_ratios[i + static_cast<std::size_t>(o.n_input_energies) * j] = 1e-6;
  return r;
}

int bench_convolution() {
  qel_input *input = qel_init_empty_input();
  // Set before the engine handle is made from the input, and equal to the length of the test
  // spectra built below.
  input->detector->nchannels = 2048;
  qel_inputFPtr engine = nullptr;
  qel_input_C2F(input, &engine);
  const int n = 4;
  std::vector<std::vector<double>> spectra;
  std::vector<double *> noconv;
  for (int k = 0; k <= n; ++k) spectra.push_back(test_spectrum(2048, input->detector->gain, k));
  // noconv only borrows the buffers, so spectra must stay alive and unresized until the last
  // convolution.
  for (auto &s : spectra) noconv.push_back(s.data());
  qel_escape_ratios *ratios = silicon_table();

  struct Case {
    const char *what;
    int escape, pile_up, poisson;
  };
  // Each case keeps the effects of the one before it, so the difference between successive rows is
  // the cost of what was added. The escape table is passed every time; the flags select its use.
  const Case cases[] = {{"resolution", 0, 0, 0}, {"+ escape peaks", 1, 0, 0}, {"+ pile-up, Poisson", 1, 1, 1}};
  std::printf("2048 channels, orders 0..%d\n", n);
  std::printf("%-20s %8s %10s\n", "response", "threads", "wall (s)");
  for (const Case &c : cases) {
    for (int threads : {1, qel_omp_get_max_threads()}) {
      qel_main_options options{};
      options.use_escape_peaks = c.escape;
      options.use_sum_peaks = c.pile_up;
      options.use_poisson = c.poisson;
      options.omp_num_threads = threads;
      // The fastest of three runs is reported, which reduces the influence of other load on the
      // machine. The huge start value is replaced by the first run.
      double best = 1e300;
      for (int run = 0; run < 3; ++run) {
        // One null pointer per order, 0 to n, fresh for each run. The convolution fills them in,
        // and the buffers are released after the time is taken, so freeing is not measured.
        std::vector<double *> conv(n + 1, nullptr);
        const auto start = clock_type::now();
        qel_detector_convolute_all(engine, noconv.data(), conv.data(), options, ratios, n, 1);
        best = std::min(best, seconds_since(start));
        for (double *s : conv) qel_deallocate(s);
      }
      std::printf("%-20s %8d %10.3f\n", c.what, threads, best);
    }
  }
  qel_free_escape_ratios(ratios);
  qel_free_input_F(&engine);
  qel_free_input(input);
  return 0;
}

int bench_escape(int photons, std::string database) {
  qel_init_hdf5();
  if (!qel_xmlLoadCatalog()) return 1;
  qel_input *input = qel_init_empty_input();
  // A sample for the key text only: the calculation replaces it by the
  // crystal.
  qel_free_composition(input->composition);
  // Z and weight point at local variables, so this layer must not itself be handed to a routine
  // that frees its arrays.
  qel_layer sample{};
  sample.n_elements = 1;
  int Z = 26;
  double weight = 1.0;
  sample.Z = &Z;
  sample.weight = &weight;
  sample.density = 7.87;
  sample.thickness = 0.1;
  qel_copy_abs_or_crystal2composition(&sample, 1, &input->composition);
  input->composition->reference_layer = 1;
  char *key = nullptr;
  // The key is written only after the composition has been filled in, so it describes the iron
  // sample.
  if (!qel_write_input_xml_to_string(&key, input)) return 1;

  qel_escape_ratios_options settings = qel_get_default_escape_ratios_options();
  // Zero or a negative count keeps the default number of photons.
  if (photons > 0) settings.n_photons = photons;
  qel_main_options options{};
  options.omp_num_threads = qel_omp_get_max_threads();
  std::printf("escape ratios: %d energies x %d photons on %d threads\n", settings.n_input_energies, settings.n_photons,
              options.omp_num_threads);
  qel_escape_ratios *ratios = nullptr;
  const auto start = clock_type::now();
  qel_escape_ratios_calculation(input, &ratios, key, database.data(), options, settings);
  const double wall = seconds_since(start);
  // Converted to double before multiplying, so a large photon count cannot overflow int.
  const double total = static_cast<double>(settings.n_input_energies) * settings.n_photons;
  std::printf("wall %.2f s, %.3g photons/s", wall, total / wall);
  if (photons > 0) {
    const qel_escape_ratios_options d = qel_get_default_escape_ratios_options();
    // Scales the wall time linearly with photons per energy; the number of energies is the same in
    // both. A run of 10 s with a tenth of the default photons predicts 100 s.
    std::printf(", default settings would take about %.0f s",
                wall * static_cast<double>(d.n_photons) / settings.n_photons);
  }
  std::printf("\n");
  // Success is judged by whether the calculation set the pointer, and noted before the table is
  // freed; it decides the exit status.
  const bool computed = ratios != nullptr;
  qel_free_escape_ratios(ratios);
  qel_free_input(input);
  return computed ? 0 : 1;
}

}  // namespace

int main(int argc, char *argv[]) {
  const std::string what = argc > 1 ? argv[1] : "convolution";
  if (what == "convolution") return bench_convolution();
  if (what == "escape") {
    // Text that is not a number gives 0, which means the default count. Passing 0 therefore allows
    // a database to be named without changing the photons.
    const int photons = argc > 2 ? std::atoi(argv[2]) : 0;
    const std::string database = argc > 3 ? argv[3] : QEL_BINARY_DIR "/tests/qelvoxdata-test.h5";
    return bench_escape(photons, database);
  }
  std::fprintf(stderr, "usage: %s [convolution | escape [photons per energy [database.h5]]]\n", argv[0]);
  return 1;
}
