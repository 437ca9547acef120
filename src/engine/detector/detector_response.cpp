// The detector response: what the detector records of the ideal spectrum
// that the simulation tallies. Escape peaks, then optionally pile-up, then
// the energy resolution, then optionally Poisson counting noise, one
// spectrum at a time; all interaction orders in parallel.

#include "engine/detector/detector_response.h"

#include <gsl/gsl_randist.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>

#include "common/fatal.h"
#include "common/numeric.h"
#include "common/table_lookup.h"
#include "engine/input/engine_input.h"
#include "engine/transport/line_slots.h"
#include "qel_pht.h"
#include "qel_random.h"

namespace qelvox_detector {

namespace {

// Turns an ideal spectrum, one count per channel, into the one a detector would record.
// qel_detector_convolute copies the caller's spectrum and passes the copy through the enabled
// steps in a fixed order, each working on the result of the one before. qel_detector_convolute_all
// does this for a range of interaction orders, divided into blocks among OpenMP threads. The
// orders share only input that is read, and each writes its own output slot. The random steps
// create their own generator per call, or take one from the caller.
constexpr int n_escape_lines = QEL_ESCAPE_RATIOS_N_LINES;
// Pulses that may pile up into one train before the pulse width is taken
// to be unreasonably long for the count rate.
constexpr int max_pulses_per_train = 100;
// Channels above a source channel that its resolution kernel reaches.
constexpr int kernel_channels_above = 100;
// gsl_ran_poisson returns an unsigned int, so larger means are left without noise.
constexpr double poisson_limit = 4294967295.0;

// The fluorescence lines whose escape the ratios describe, by the shell
// that must be ionised (K, L1, L2, L3: shell code = position).
constexpr auto &shell_groups = qelvox_main::escape_ratio_shell_lines;

detector_settings settings_of(const qelvox_aux::qel_input &input) {
  const qelvox_aux::qel_detector &d = input.detector;
  // Filled by position: the order must match the members of detector_settings. Most are plain
  // numbers, so a swap would compile without complaint.
  return {d.detector_type, d.live_time, d.pulse_width, d.gain, d.zero, d.fano, d.noise};
}

[[noreturn]] void out_of_memory() { qelvox_main::fatal({"Allocation would exceed memory limit"}); }

void report_missing_memory(int n_interactions) {
  std::fprintf(stderr, "Not enough memory for the detector response after %i interactions\n", n_interactions);
}

// Spectra handed to callers are released with qel_deallocate.
double *new_spectrum(const std::vector<double> &values) {
  // At least one element is allocated, because malloc(0) may return null and an empty spectrum
  // would then be taken for a lack of memory.
  const std::size_t n = std::max<std::size_t>(values.size(), 1);
  auto *spectrum = static_cast<double *>(std::malloc(n * sizeof(double)));
  if (spectrum == nullptr) out_of_memory();
  std::copy(values.begin(), values.end(), spectrum);
  return spectrum;
}

// When orders run in parallel, these lines appear in no fixed order, which is why each carries its
// interaction number.
void print_step(int verbose, const char *step, int n_interactions) {
  if (verbose != 1) return;
  std::printf("%s%2i\n", step, n_interactions);
  std::fflush(stdout);
}

// ---- Escape peaks ---------------------------------------------------------

// The record seen with 1-based accessors.
struct escape_table {
  const qel_escape_ratios &r;
  std::span<const double> fluo_energies() const {
    return {r.fluo_escape_input_energies, static_cast<std::size_t>(r.n_fluo_input_energies)};
  }
  std::span<const double> compton_in() const {
    return {r.compton_escape_input_energies, static_cast<std::size_t>(r.n_compton_input_energies)};
  }
  std::span<const double> compton_out() const {
    return {r.compton_escape_output_energies, static_cast<std::size_t>(r.n_compton_output_energies)};
  }
  // Element varies fastest, then line slot, then input energy, all counted from 1. With 2
  // elements, fluo(2, 3, 1) reads index 1 + 2 * 2 = 5.
  double fluo(int e, int s, int i) const {
    const std::size_t ne = static_cast<std::size_t>(r.n_elements);
    return r.fluo_escape_ratios[(e - 1) + ne * ((s - 1) + n_escape_lines * static_cast<std::size_t>(i - 1))];
  }
  // The input energy varies fastest. With 10 input energies, compton(2, 3) reads index 1 + 10 * 2
  // = 21.
  double compton(int i, int j) const {
    return r.compton_escape_ratios[(i - 1) + static_cast<std::size_t>(r.n_compton_input_energies) * (j - 1)];
  }
};

// Each energy axis needs at least two nodes, because the interpolation works on the interval
// between neighbouring nodes.
bool usable_escape_ratios(const qel_escape_ratios &r) {
  return r.n_elements >= 1 && r.n_fluo_input_energies >= 2 && r.n_compton_input_energies >= 2 &&
         r.n_compton_output_energies >= 2 && r.Z != nullptr && r.fluo_escape_ratios != nullptr &&
         r.fluo_escape_input_energies != nullptr && r.compton_escape_ratios != nullptr &&
         r.compton_escape_input_energies != nullptr && r.compton_escape_output_energies != nullptr;
}

// Line and edge energies of one crystal element, looked up once per
// spectrum instead of once per channel.
struct crystal_element {
  int Z = 0;
  std::array<double, shell_groups.size()> edge{};
  std::array<double, n_escape_lines + 1> line{};  // slot 1..109
};

std::vector<crystal_element> crystal_elements(const qel_escape_ratios &r) {
  std::vector<crystal_element> elements(static_cast<std::size_t>(r.n_elements));
  for (int e = 0; e < r.n_elements; ++e) {
    crystal_element &element = elements[static_cast<std::size_t>(e)];
    element.Z = r.Z[e];
    for (std::size_t g = 0; g < shell_groups.size(); ++g)
      element.edge[g] = pht::EdgeEnergy(element.Z, static_cast<int>(g));
    // Line codes are negative slot numbers, so slot s is looked up as -s; element 0 of the array
    // stays unused.
    for (int s = 1; s <= n_escape_lines; ++s)
      element.line[static_cast<std::size_t>(s)] = pht::LineEnergy(element.Z, -s);
  }
  return elements;
}

// Bilinear interpolation of the Compton table in the cell (p, q), the cell
// the engine's interval search finds for (x1, x2).
double compton_bilinear(const escape_table &t, int p, int q, double x1, double x2) {
  const auto a1 = t.compton_in();
  const auto a2 = t.compton_out();
  const double A = a1[p - 1], A2 = a1[p], B = a2[q - 1], B2 = a2[q];
  // Each corner is weighted by the distance to the opposite side of the cell. At x1 = A and x2 = B
  // the result is compton(p, q), and at the centre of the cell it is the mean of the four corners.
  return ((A2 - x1) * (B2 - x2) * t.compton(p, q) + (x1 - A) * (B2 - x2) * t.compton(p + 1, q) +
          (A2 - x1) * (x2 - B) * t.compton(p, q + 1) + (x1 - A) * (x2 - B) * t.compton(p + 1, q + 1)) /
         ((A2 - A) * (B2 - B));
}

// Fraction of channel i's counts that fluorescence escape moves, moving
// them as it goes.
double fluorescence_escape(std::vector<double> &W, int i, double E_i, double E_0, const detector_settings &det,
                           const escape_table &t, const std::vector<crystal_element> &elements) {
  const auto energies = t.fluo_energies();
  // Outside the table nothing escapes. The upper end is excluded so that a node above E_i always
  // exists for the interpolation.
  if (!(energies.front() <= E_i && E_i < energies.back())) return 0.0;
  // p counts from 1: E_i lies between energies[p - 1] and energies[p], while the ratio table takes
  // p and p + 1 directly.
  const int p = qelvox_main::findpos_near_uniform(energies, E_i);
  double T = 0.0;
  for (std::size_t e = 0; e < elements.size(); ++e) {
    const crystal_element &element = elements[e];
    for (std::size_t g = 0; g < shell_groups.size(); ++g) {
      // A photon must have more than the edge energy to ionise the shell, so the whole group of
      // lines is skipped otherwise.
      if (!(element.edge[g] < E_i)) continue;
      for (int s = shell_groups[g].first; s <= shell_groups[g].last; ++s) {
        const double L = element.line[static_cast<std::size_t>(s)];
        // A slot the element has no line for has no escape.
        if (!(L > 0.0) || !(E_i - L >= E_0)) continue;
        const int ei = static_cast<int>(e) + 1;
        const double r = qelvox_aux::interpolate_simple({energies[p - 1], t.fluo(ei, s, p)},
                                                        {energies[p], t.fluo(ei, s, p + 1)}, E_i);
        T += r;
        const long j = static_cast<long>(std::trunc((E_i - L - det.zero) / det.gain));
        // Adds a share of the source channel, which is itself reduced only later, in
        // apply_escape_peaks. Every line therefore takes its fraction of the same count.
        if (j >= 0) W[static_cast<std::size_t>(j)] += r * W[static_cast<std::size_t>(i)];
      }
    }
  }
  return T;
}

double compton_escape(std::vector<double> &W, int i, double E_i, const detector_settings &det, const escape_table &t) {
  const auto in = t.compton_in();
  const auto out = t.compton_out();
  if (!(in.front() <= E_i && E_i < in.back())) return 0.0;
  const int p = qelvox_main::findpos_near_uniform(in, E_i);
  // The table gives a fraction per output energy step, and this rescales it to one channel. With a
  // step of 0.1 keV and a gain of 0.02 keV the factor is 0.2, so five channels share what one step
  // holds. The first step stands for all of them, so the output axis is taken as evenly spaced.
  const double per_channel = det.gain / (out[1] - out[0]);
  double T = 0.0;
  // Only channels below the source can receive counts, since a photon that scatters out takes
  // energy away.
  for (int k = 0; k < i; ++k) {
    const double E_k = det.zero + det.gain * (k + 0.5);
    // The energy carried off by the escaping photon, which is what the output axis of the table is
    // searched for.
    const double D = E_i - E_k;
    if (!(out.front() <= D && D < out.back())) continue;
    const int q = qelvox_main::findpos_near_uniform(out, D);
    const double r = compton_bilinear(t, p, q, E_i, D) * per_channel;
    W[static_cast<std::size_t>(k)] += r * W[static_cast<std::size_t>(i)];
    T += r;
  }
  return T;
}

// ---- Resolution -----------------------------------------------------------

// The energy-dependent terms of the kernel of one source channel.
struct kernel_shape {
  double w = 0.0;           // sigma * sqrt(2), keV
  double A = 0.0;           // Gaussian normalisation
  double shelf = 0.0;       // flat low-energy shelf
  double tail = 0.0;        // weight of the exponential tail
  double tail_slope = 0.0;  // 1/keV
  bool with_tail = false;
};

kernel_shape shape_at(const detector_settings &det, double E0) {
  kernel_shape k;
  // Converts the full width at half maximum to sigma * sqrt(2), the width used in exp(-x * x). A
  // FWHM of 0.13 keV gives w of about 0.078 keV.
  k.w = resolution_fwhm(det, E0) * 0.6005612043932249;
  k.A = 1.0 / (k.w * 1.772453850905516);
  const double B = 0.00273 * std::exp(-0.21 * E0) + 0.0001;
  const double G =
      0.000188 * std::exp(-0.00296 * std::pow(E0, 0.763)) + 1.355e-05 * std::exp(0.968 * std::pow(E0, 0.498));
  k.tail_slope = 1.179 * std::exp(0.00086 * std::pow(E0, 1.877)) - 7.793 * std::exp(-3.81 * std::pow(E0, -0.0716));
  // Silicon drift detectors get a lower shelf than the other types; the rest of the shape is
  // common to all.
  k.shelf = (det.detector_type == qelvox_aux::qel_detector_si_sdd ? 0.63 : 2.7) * B;
  k.tail = 15.0 * G;
  // Above 50 keV the kernel is a pure Gaussian; at exactly 50 keV it still has shelf and tail.
  k.with_tail = !(E0 > 50.0);
  return k;
}

// Far below the peak the Gaussian has underflowed to 0 and erfc is 2 to
// the last bit; skipping both there changes no result and saves most of
// the work of a spectrum.
constexpr double gaussian_underflow = 27.3;  // exp(-x^2) == 0 beyond
constexpr double erfc_saturated = 10.0;      // erfc(-x) == 2 beyond

// delta is the energy of the receiving channel minus that of the source, so it is negative below
// the peak. The erfc factor falls from 2 far below the peak to 1 at the peak and towards 0 above
// it, which confines shelf and tail to the low-energy side.
double kernel_value(const kernel_shape &k, double delta) {
  const double x = delta / k.w;
  double value = x > -gaussian_underflow ? k.A * std::exp(-x * x) : 0.0;
  if (k.with_tail) {
    const double erfc_x = x < -erfc_saturated ? 2.0 : std::erfc(x);
    value += erfc_x * (k.shelf + k.tail * std::exp(delta * k.tail_slope));
  }
  return value;
}

}  // namespace

double resolution_fwhm(const detector_settings &detector, double energy) {
  // The electron-hole pair constant, kept in single precision as the
  // detector models were fitted with it.
  constexpr double pair_constant = static_cast<double>(21.34857f) / 1000.0;
  // Electronic noise and charge statistics add in quadrature, so with a Fano factor of 0 the width
  // is the noise at every energy. Noise 0.1 keV and Fano factor 0.12 at 5.9 keV give sqrt(0.01 +
  // 0.0151), about 0.158 keV.
  return std::sqrt(detector.noise * detector.noise + detector.fano * pair_constant * energy);
}

// Moves counts down to the escape peaks in place. An incomplete record leaves the spectrum
// unchanged.
void apply_escape_peaks(std::vector<double> &W, const detector_settings &det, const qel_escape_ratios &ratios) {
  if (!usable_escape_ratios(ratios)) {
    std::fprintf(stderr, "Escape ratios record is incomplete: escape peaks not applied\n");
    return;
  }
  const escape_table table{ratios};
  const std::vector<crystal_element> elements = crystal_elements(ratios);
  // The centre of the first channel, the lowest energy at which a fluorescence escape peak is
  // still recorded.
  const double E_0 = det.zero + det.gain * 0.5;
  const int n = static_cast<int>(W.size());
  // Must run upwards: escapes move counts to lower channels, which have been handled already, so
  // moved counts do not escape a second time.
  for (int i = 0; i < n; ++i) {
    if (W[static_cast<std::size_t>(i)] == 0.0) continue;  // nothing to move
    const double E_i = det.zero + det.gain * (i + 0.5);
    double T = fluorescence_escape(W, i, E_i, E_0, det, table, elements);
    T += compton_escape(W, i, E_i, det, table);
    // Comes last because both escape functions read the full count of this channel. With 1000
    // counts and ratios adding up to 0.025, 25 counts have been moved and 975 stay.
    W[static_cast<std::size_t>(i)] *= 1.0 - T;
  }
}

// Returns false and leaves W untouched when no seed can be obtained.
bool apply_pile_up(std::vector<double> &W, const detector_settings &det) {
  rng_ptr rng = make_seeded_mt19937();
  if (!rng) return false;
  return apply_pile_up(W, det, rng.get());
}

// Replays the spectrum as a random sequence of pulses and merges those that follow each other too
// closely. W is replaced only at the very end, so a false return leaves it unchanged.
bool apply_pile_up(std::vector<double> &W, const detector_settings &det, gsl_rng *rng) {
  double total = 0.0;
  for (double value : W) {
    // The negated comparison also catches NaN, for which every ordered comparison is false.
    if (!(value >= 0.0) || !std::isfinite(value)) {
      std::fprintf(stderr, "Spectrum with negative or invalid counts: pile-up not simulated\n");
      return false;
    }
    total += value;
  }
  // Without counts there are no pulses to pile up.
  if (!(total > 0.0) || W.empty()) return false;

  const double n_pulses = std::trunc(total);
  // Mean of the exponential gaps between pulses: 10000 counts in 100 s of live time give 0.01 s.
  const double mean_spacing = det.live_time / total;  // s
  std::unique_ptr<gsl_ran_discrete_t, void (*)(gsl_ran_discrete_t *)> distribution(
      gsl_ran_discrete_preproc(W.size(), W.data()), gsl_ran_discrete_free);
  if (!distribution) out_of_memory();

  const long n = static_cast<long>(W.size());
  std::vector<double> piled(W.size(), 0.0);
  std::array<long, max_pulses_per_train> train{};  // channels counted from 1
  // Counts the pulse now being drawn, hence the start at 1. A total of 3.7 gives 3 pulses if none
  // pile up, and a total of 0.4 still gives one.
  double pulses = 1.0;
  int length = 1;
  for (;;) {
    train[static_cast<std::size_t>(length - 1)] = static_cast<long>(gsl_ran_discrete(rng, distribution.get())) + 1;
    const double spacing = gsl_ran_exponential(rng, mean_spacing);
    // The next pulse arrives before this one has ended, so it joins the train, and the channel
    // drawn at the top of the loop goes into the next slot.
    if (spacing <= det.pulse_width) {
      ++length;
      pulses += 1.0;
      // Tested before the next draw is stored, which keeps the index within the train array.
      if (length > max_pulses_per_train) {
        qelvox_main::fatal(
            {"pulsetrain maximum reached", "Adjust pulsewidth value or", "disable the pileup generation"});
      }
      // Skips the end test below, so a train under way is completed even when it takes the pulse
      // count past n_pulses.
      continue;
    }
    // A lone pulse goes straight back to its channel, with no rounding on the way through energy.
    if (length == 1) {
      piled[static_cast<std::size_t>(train[0] - 1)] += 1.0;
    } else {
      // Each pulse counts with the upper edge of its channel.
      double energy = 0.0;
      for (int k = 0; k < length; ++k)
        energy += static_cast<double>(train[static_cast<std::size_t>(k)]) * det.gain + det.zero;
      // The zero enters once for each pulse but is removed only once. With gain 0.5 and zero 0.5,
      // channels 3 and 5 have energies 2.0 and 3.0, and their sum of 5.0 lands in channel 9, which
      // is piled[8].
      const double q = std::trunc((energy - det.zero) / det.gain);
      // A train whose summed energy lies beyond the last channel is not recorded, though its
      // pulses still count towards n_pulses.
      if (q >= 1.0 && q <= static_cast<double>(n)) piled[static_cast<std::size_t>(q) - 1] += 1.0;
    }
    if (pulses >= n_pulses) break;
    pulses += 1.0;
    length = 1;
  }
  W = std::move(piled);
  return true;
}

// Spreads each source channel over its neighbours and returns the result as a new spectrum; W is
// only read.
std::vector<double> apply_resolution(const std::vector<double> &W, const detector_settings &det) {
  const int n = static_cast<int>(W.size());
  std::vector<double> S(W.size(), 0.0);
  std::vector<double> kernel(W.size() + kernel_channels_above, 0.0);
  for (int i0 = 0; i0 < n; ++i0) {
    const double counts = W[static_cast<std::size_t>(i0)];
    const double E0 = i0 * det.gain + det.zero;
    // Counts in channels below the energy threshold are not carried over into the result.
    if (!(E0 >= qelvox_aux::energy_threshold) || counts == 0.0) continue;
    const kernel_shape shape = shape_at(det, E0);
    // The kernel covers every channel below the source but at most 100 above it: source 50 reaches
    // channel 150, or the last channel if that comes first.
    const int last = std::min(i0 + kernel_channels_above, n - 1);
    double sum = 0.0;
    for (int i = 0; i <= last; ++i) {
      const double value = kernel_value(shape, (i * det.gain + det.zero) - E0);
      // Entries 0 to last are rewritten for each source, so nothing from the previous one is used.
      kernel[static_cast<std::size_t>(i)] = value;
      sum += value;
    }
    // With zero width, dividing by w gives infinities or NaN, and the sum is then zero, infinite
    // or NaN.
    if (!(sum > 0.0) || !std::isfinite(sum)) {
      // A detector without broadening (no noise, no Fano factor) keeps
      // the counts where they are.
      S[static_cast<std::size_t>(i0)] += counts;
      continue;
    }
    // Dividing by the sum over the channels reached keeps the total: each source hands out exactly
    // its own counts, even where the end of the spectrum cuts its kernel.
    const double scale = counts / sum;
    for (int i = 0; i <= last; ++i) S[static_cast<std::size_t>(i)] += kernel[static_cast<std::size_t>(i)] * scale;
  }
  return S;
}

// Returns false and leaves S as it is when no seed can be obtained.
bool apply_poisson_noise(std::vector<double> &S) {
  rng_ptr rng = make_seeded_mt19937();
  if (!rng) return false;
  apply_poisson_noise(S, rng.get());
  return true;
}

void apply_poisson_noise(std::vector<double> &S, gsl_rng *rng) {
  for (double &value : S) {
    if (value > poisson_limit) {
      // The value is kept as it is, and the loop goes on with the next channel.
      std::fprintf(stderr, "Channel intensity too high for poisson distribution, ignoring...\n");
    } else if (value > 1.0) {
      // Values of 1 or less are not drawn and keep their fraction.
      value = static_cast<double>(gsl_ran_poisson(rng, value));
    }
  }
}

// Computes silicon K escape from tabulated cross sections instead of a ratio table, and moves the
// counts in place.
void qel_detector_escape_sili(std::vector<double> &channels, const detector_settings &det) {
  constexpr int silicon = 14;
  const double yield = pht::FluorYield(silicon, 0);
  const double jump = pht::JumpFactor(silicon, 0);
  const double mu_ka = pht::CS_Total_Kissel(silicon, pht::LineEnergy(silicon, 0 /* K-alpha */));
  const double edge = pht::EdgeEnergy(silicon, 0);
  const double ka = pht::LineEnergy(silicon, 0);
  const double kb = pht::LineEnergy(silicon, 1 /* K-beta */);
  const double rate_ka = pht::RadRate(silicon, 0);
  const double rate_kb = pht::RadRate(silicon, 1);
  const long n = static_cast<long>(channels.size());
  auto channel_of = [&](double energy) { return static_cast<long>(std::trunc((energy - det.zero) / det.gain)); };
  for (long c = 0; c < n; ++c) {
    const double E_c = det.zero + det.gain * (static_cast<double>(c) + 0.5);
    // Below the K edge no K line can be excited, so nothing escapes.
    if (E_c < edge) continue;
    const double mu = pht::CS_Total_Kissel(silicon, E_c);
    const double escape = 0.5 * (1.0 - 1.0 / jump) * yield * (1.0 - (mu_ka / mu) * std::log(1.0 + mu / mu_ka));
    // Relates the escaped part to the part that stays: an escape probability of 0.02 gives r =
    // 0.02 / 0.98, about 0.0204.
    const double r = escape / (1.0 - escape);
    // Read once, so both lines take their share of the same count before the channel is reduced.
    const double counts = channels[static_cast<std::size_t>(c)];
    for (auto [line, rate] : {std::pair{ka, rate_ka}, std::pair{kb, rate_kb}}) {
      const long j = channel_of(E_c - line);
      if (j >= 0 && j < n) channels[static_cast<std::size_t>(j)] += r * rate * counts;
    }
    channels[static_cast<std::size_t>(c)] = (1.0 - r) * counts;
  }
}

// Gives each caller a generator of its own, so orders running in parallel share no random state.
// The result is null when no seed is available, and callers must test for it.
rng_ptr make_seeded_mt19937() {
  std::uint32_t seed = 0;
  if (qel_get_random_numbers(&seed, 1) != 1) return nullptr;
  return qelvox_main::make_mt19937(seed);
}

// Splits the orders k0 to n, both included, into consecutive blocks whose sizes differ by at most
// one; the end returned is excluded. Orders 1 to 5 on two threads give {1, 4} and {4, 6}, that is
// 1 to 3 and 4 to 5. If n is below k0, every block is empty.
std::pair<int, int> order_block(int k0, int n, int threads, int thread) {
  const int count = std::max(n - k0 + 1, 0);
  const int base = count / threads;
  const int extra = count % threads;
  const int first = k0 + thread * base + std::min(thread, extra);
  return {first, first + base + (thread < extra ? 1 : 0)};
}

}  // namespace qelvox_detector

using namespace qelvox_detector;

extern "C" {

void qel_detector_convolute(qel_inputFPtr input, double *channels_noconv, double **channels_conv,
                            struct qel_main_options options, struct qel_escape_ratios *escape_ratios,
                            int n_interactions) {
  const qelvox_aux::qel_input &engine = *qelvox_aux::from_handle(input);
  const detector_settings det = settings_of(engine);
  const int n = std::max(engine.detector.nchannels, 0);
  // Works on a copy, so the caller's ideal spectrum stays as it was.
  std::vector<double> W(channels_noconv, channels_noconv + n);

  if (options.use_escape_peaks == 1) {
    print_step(options.verbose, "Calculating escape peaks after interactions: ", n_interactions);
    if (escape_ratios != nullptr) {
      apply_escape_peaks(W, det, *escape_ratios);
    } else {
      std::fprintf(stderr, "Escape peaks requested without escape ratios: escape peaks not applied\n");
    }
  }
  if (options.use_sum_peaks == 1) {
    print_step(options.verbose, "Calculating pile-up after interactions: ", n_interactions);
    // On a false return W is unchanged, and the resolution step goes on with it.
    apply_pile_up(W, det);
  }
  print_step(options.verbose, "Applying Gaussian convolution after interactions: ", n_interactions);
  std::vector<double> S = apply_resolution(W, det);
  if (options.use_poisson == 1) {
    print_step(options.verbose, "Calculating Poisson noise after interactions: ", n_interactions);
    apply_poisson_noise(S);
  }
  *channels_conv = new_spectrum(S);
}

// Orders run up to and including n_interactions_all, so both arrays need n_interactions_all + 1
// slots. Slot 0 is read and written only when zero_inter is 1.
void qel_detector_convolute_all(qel_inputFPtr input, double **channels_noconv, double **channels_conv,
                                struct qel_main_options options, struct qel_escape_ratios *escape_ratios,
                                int n_interactions_all, int zero_inter) {
  const int k0 = zero_inter == 1 ? 0 : 1;
  const int threads = options.omp_num_threads > 0 ? options.omp_num_threads : omp_get_max_threads();
#pragma omp parallel num_threads(threads) default(none) \
    shared(input, channels_noconv, channels_conv, options, escape_ratios, n_interactions_all, k0)
  {
    // Uses the size of the team actually running, since OpenMP may provide fewer threads than
    // requested; blocks computed for the requested number would then leave orders out.
    const auto [first, last] = order_block(k0, n_interactions_all, omp_get_num_threads(), omp_get_thread_num());
    for (int k = first; k < last; ++k) {
      // An order without the memory for its response keeps an empty slot,
      // which the caller reports; the exception must not leave the region.
      try {
        qel_detector_convolute(input, channels_noconv[k], &channels_conv[k], options, escape_ratios, k);
      } catch (const std::bad_alloc &) {
        report_missing_memory(k);
      } catch (const std::length_error &) {
        report_missing_memory(k);
      }
    }
  }
}

// Returns the stored value, whereas qel_detector_convolute treats a negative one as 0.
int qel_detector_get_nchannels(qel_inputFPtr input) { return qelvox_aux::from_handle(input)->detector.nchannels; }
double qel_detector_get_gain(qel_inputFPtr input) { return qelvox_aux::from_handle(input)->detector.gain; }
double qel_detector_get_zero(qel_inputFPtr input) { return qelvox_aux::from_handle(input)->detector.zero; }

}  // extern "C"
