// What each kind of change does to a snapshot of the input. The history
// applies one of these to its copy of the current snapshot.
#ifndef QELVOX_GUI_MODEL_CHANGE_EFFECTS_H
#define QELVOX_GUI_MODEL_CHANGE_EFFECTS_H

#include <string>
#include <vector>

#include "qel_data_structs.h"

// Kinds 0 to 3, 14 to 24, 26 to 30, 70 to 73, 75 and 76: the member set
// from the field's text (already validated; counts base 10, reals in the
// point form). False for a kind that is not a typed field.
bool apply_field_text(qel_input &input, int kind, const std::string &text);
void apply_detector_type(qel_input &input, int detector_type);
void apply_nchannels(qel_input &input, int nchannels);

// Layer kinds: 6 and 8 to 12 replace the sample by the working copy, 7
// takes only its reference layer; 49 to 54, 56 to 61 and 63 to 68 replace
// the beam absorbers, detection absorbers or crystal by its layers.
bool apply_layer_change(qel_input &input, int kind, qel_composition *working);

// Energy kinds, discrete (31 to 37) and continuous (38 to 44) alike:
// records are added, one row replaced, the listed rows removed (ascending
// indices), all cleared, or the listed rows' intensities scaled; the list
// stays sorted by energy.
void apply_discrete_add(qel_input &input, const std::vector<qel_energy_discrete> &lines);
void apply_discrete_replace_all(qel_input &input, const std::vector<qel_energy_discrete> &lines);
void apply_discrete_edit(qel_input &input, int row, const qel_energy_discrete &line);
void apply_discrete_delete(qel_input &input, const std::vector<int> &rows);
void apply_discrete_scale(qel_input &input, const std::vector<int> &rows, double factor);
void apply_continuous_add(qel_input &input, const std::vector<qel_energy_continuous> &points);
void apply_continuous_replace_all(qel_input &input, const std::vector<qel_energy_continuous> &points);
void apply_continuous_edit(qel_input &input, int row, const qel_energy_continuous &point);
void apply_continuous_delete(qel_input &input, const std::vector<int> &rows);
void apply_continuous_scale(qel_input &input, const std::vector<int> &rows, double factor);

// Kinds 45 and 47: the excitation replaced by a copy of spectrum; kind 46:
// its discrete lines added. Either way the lists end sorted by energy with
// entries of one energy (within 1e-9 keV) merged into one.
void apply_excitation_replace(qel_input &input, qel_excitation *spectrum);
void apply_excitation_add_discrete(qel_input &input, qel_excitation *spectrum);

// Kind 77: the sections named by the flags (1 composition, 2 geometry,
// 4 excitation, 8 beam absorbers, 16 detection absorbers, 32 detector
// settings) replaced by copies of from's.
void apply_import(qel_input &input, qel_input *from, int sections);

#endif
