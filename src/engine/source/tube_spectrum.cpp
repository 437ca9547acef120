/*
 * Turns computed tube intensities into the excitation record handed to the library's user. The
 * models attenuate each intensity with layer_transmission, wrap it as a line or continuum entry,
 * and collect the entries in vectors that new_excitation copies. No state is kept between calls.
 */
#include "engine/source/tube_spectrum.h"

#include <glib.h>

#include <cmath>

#include "qel_pht.h"

namespace qelvox_tube {

double layer_transmission(const qel_layer *layer, double energy) {
  if (layer == nullptr || layer->n_elements < 1 || layer->Z == nullptr) return 1.0;
  // The exponent is dimensionless: cm2/g times g/cm3 times cm.
  return std::exp(-pht::CS_Total_Kissel(layer->Z[0], energy) * layer->density * layer->thickness);
}

qel_energy_discrete line_entry(double energy, double total) {
  qel_energy_discrete line{};
  line.energy = energy;
  line.horizontal_intensity = line.vertical_intensity = total / 2.0;
  line.distribution_type = QEL_DISCRETE_MONOCHROMATIC;
  return line;
}

qel_energy_continuous continuum_entry(double energy, double total) {
  qel_energy_continuous point{};
  point.energy = energy;
  point.horizontal_intensity = point.vertical_intensity = total / 2.0;
  return point;
}

qel_excitation *new_excitation(const std::vector<qel_energy_discrete> &lines,
                               const std::vector<qel_energy_continuous> &continuum) {
  auto *excitation = g_new0(qel_excitation, 1);
  excitation->n_discrete = static_cast<int>(lines.size());
  // The record starts zeroed, so skipping the copy leaves the pointer null. Copying lets the
  // caller's vectors go out of scope.
  if (!lines.empty())
    excitation->discrete =
        static_cast<qel_energy_discrete *>(g_memdup2(lines.data(), sizeof(qel_energy_discrete) * lines.size()));
  excitation->n_continuous = static_cast<int>(continuum.size());
  if (!continuum.empty())
    excitation->continuous = static_cast<qel_energy_continuous *>(
        g_memdup2(continuum.data(), sizeof(qel_energy_continuous) * continuum.size()));
  return excitation;
}

}  // namespace qelvox_tube
