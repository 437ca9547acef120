#pragma once
// What the tube models share: a layer's attenuation and the excitation
// record they return.

#include <vector>

#include "qel_data_structs.h"

namespace qelvox_tube {

// Transmission exp(-mu rho d) of the layer's first element at energy
// (keV), mu from CS_Total_Kissel; 1 without a layer.
double layer_transmission(const qel_layer *layer, double energy);

// An entry with half of the total intensity in each polarisation and no
// source size or divergence; lines monochromatic.
qel_energy_discrete line_entry(double energy, double total);
qel_energy_continuous continuum_entry(double energy, double total);

// A new record (GLib memory, as qel_free_excitation releases it); a list
// without entries is a null array.
qel_excitation *new_excitation(const std::vector<qel_energy_discrete> &lines,
                               const std::vector<qel_energy_continuous> &continuum);

}  // namespace qelvox_tube
