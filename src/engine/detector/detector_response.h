#ifndef QELVOX_ENGINE_DETECTOR_H
#define QELVOX_ENGINE_DETECTOR_H

// The steps of the detector response on one spectrum, each on plain
// vectors of counts per channel (channel c at energy c * gain + zero), so
// that they can be exercised one by one. detector_response.cpp chains them in
// qel_detector_convolute.

#include <gsl/gsl_rng.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/random_stream.h"
#include "qel_detector.h"
#include "qel_export.h"

namespace qelvox_detector {

// The channel axis and response settings a step needs, from the engine
// input's detector.
struct detector_settings {
  int detector_type = 0;
  double live_time = 0.0;    // s
  double pulse_width = 0.0;  // s
  double gain = 0.0;         // keV per channel
  double zero = 0.0;         // keV
  double fano = 0.0;
  double noise = 0.0;  // keV
};

// The energy resolution at E keV: the FWHM of the Gaussian core (keV).
QEL_API double resolution_fwhm(const detector_settings &detector, double energy);

// Moves the escaping part of every channel's counts to the channels of the
// escape energies, channel by channel upwards. Counts of channels outside
// the tables' incident-energy range stay where they are.
QEL_API void apply_escape_peaks(std::vector<double> &channels, const detector_settings &detector,
                                const qel_escape_ratios &escape_ratios);

// Replaces the spectrum by a simulation of its pulses arriving in the
// live time, pulses closer than the pulse width summing to one. False
// (and the spectrum unchanged) when it cannot run: no seed, or a spectrum
// with no positive weight to draw pulses from.
QEL_API bool apply_pile_up(std::vector<double> &channels, const detector_settings &detector);
QEL_API bool apply_pile_up(std::vector<double> &channels, const detector_settings &detector, gsl_rng *rng);

// Spreads every channel at or above 1 keV with the detector's resolution
// into a new spectrum; the counts of each channel are conserved.
QEL_API std::vector<double> apply_resolution(const std::vector<double> &channels, const detector_settings &detector);

// Replaces every channel above 1 count by a Poisson deviate of that mean.
// False (spectrum unchanged) when no seed can be had.
QEL_API bool apply_poisson_noise(std::vector<double> &channels);
QEL_API void apply_poisson_noise(std::vector<double> &channels, gsl_rng *rng);

// The analytic escape model of a silicon crystal (infinitely thick, normal
// incidence, K-shell escape only), in place. Nothing in the system calls
// it: the response uses the tabulated ratios; it serves as a reference.
QEL_API void qel_detector_escape_sili(std::vector<double> &channels, const detector_settings &detector);

// A Mersenne Twister seeded with one fresh seed; empty when no seed can
// be had.
using qelvox_main::rng_ptr;
QEL_API rng_ptr make_seeded_mt19937();

// The orders k0..n split into one contiguous block per thread, the first
// (orders mod threads) blocks one order longer: block t is
// [first, last) of the returned pair; empty blocks have first == last.
QEL_API std::pair<int, int> order_block(int k0, int n, int threads, int thread);

}  // namespace qelvox_detector

#endif
