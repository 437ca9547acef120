// Releases of the shared records. Each frees exactly what its record owns.

#include <glib.h>

#include "qel_data_structs.h"

// Tears down the nested records from the inside out, so that memory is released before the block
// holding the pointer to it. Control runs downwards: an archive releases its outputs, an output
// its input, and an input its composition, geometry, excitation, absorbers and detector. Layer
// arrays go through the shared helper here, which accepts a null array. Functions that read a
// record's fields need that record to be non-null.
static void free_layer_array(qel_layer *layers, int n_layers) {
  if (layers == nullptr) return;
  for (int i = 0; i < n_layers; i++) qel_free_layer(&layers[i]);
  g_free(layers);
}

extern "C" {

// Frees the two arrays but not the layer itself, which may be one element of a larger array. The
// pointers are cleared, so a second call frees nothing; n_elements keeps its old value.
void qel_free_layer(qel_layer *layer) {
  g_free(layer->Z);
  g_free(layer->weight);
  layer->Z = nullptr;
  layer->weight = nullptr;
}

void qel_free_composition(qel_composition *composition) {
  free_layer_array(composition->layers, composition->n_layers);
  g_free(composition);
}

// Resets count and pointer, so the record stays valid with no layers and a later
// qel_free_absorbers finds nothing left to free here.
void qel_free_exc_absorbers(qel_absorbers *absorbers) {
  free_layer_array(absorbers->exc_layers, absorbers->n_exc_layers);
  absorbers->n_exc_layers = 0;
  absorbers->exc_layers = nullptr;
}

void qel_free_det_absorbers(qel_absorbers *absorbers) {
  free_layer_array(absorbers->det_layers, absorbers->n_det_layers);
  absorbers->n_det_layers = 0;
  absorbers->det_layers = nullptr;
}

void qel_free_absorbers(qel_absorbers *absorbers) {
  qel_free_exc_absorbers(absorbers);
  qel_free_det_absorbers(absorbers);
  g_free(absorbers);
}

void qel_free_geometry(qel_geometry *geometry) { g_free(geometry); }

void qel_free_excitation(qel_excitation *excitation) {
  // The pointer is looked at only when the count says there are entries.
  if (excitation->n_discrete > 0) g_free(excitation->discrete);
  if (excitation->n_continuous > 0) g_free(excitation->continuous);
  g_free(excitation);
}

void qel_free_detector(qel_detector *detector) {
  free_layer_array(detector->crystal_layers, detector->n_crystal_layers);
  g_free(detector);
}

void qel_free_input(qel_input *input) {
  g_free(input->general->outputfile);
  g_free(input->general->comments);
  g_free(input->general);
  qel_free_composition(input->composition);
  qel_free_geometry(input->geometry);
  qel_free_excitation(input->excitation);
  qel_free_absorbers(input->absorbers);
  qel_free_detector(input->detector);
  g_free(input);
}

void qel_free_fluorescence_line_counts(qel_fluorescence_line_counts *history, int nhistory) {
  if (history == nullptr) return;
  for (int i = 0; i < nhistory; i++) {
    for (int j = 0; j < history[i].n_lines; j++) g_free(history[i].lines[j].interactions);
    g_free(history[i].lines);
  }
  g_free(history);
}

static void free_spectra(double **spectra, int n_orders) {
  if (spectra == nullptr) return;
  for (int i = 0; i < n_orders; i++) g_free(spectra[i]);
  g_free(spectra);
}

void qel_free_output(qel_output *output) {
  g_free(output->inputfile);
  // One slot per interaction order, with order 0 included: ninteractions = 2 means slots 0, 1 and
  // 2.
  free_spectra(output->channels_conv, output->ninteractions + 1);
  free_spectra(output->channels_unconv, output->ninteractions + 1);
  qel_free_fluorescence_line_counts(output->brute_force_history, output->nbrute_force_history);
  qel_free_fluorescence_line_counts(output->var_red_history, output->nvar_red_history);
  if (output->input != nullptr) qel_free_input(output->input);
  g_free(output);
}

void qel_free_archive(qel_archive *archive) {
  g_free(archive->xpath1);
  g_free(archive->xpath2);
  // The step counts are inclusive in both directions: nsteps1 = 2 means rows 0, 1 and 2.
  for (int i = 0; i <= archive->nsteps1; i++) {
    if (archive->output != nullptr && archive->output[i] != nullptr)
      for (int j = 0; j <= archive->nsteps2; j++)
        if (archive->output[i][j] != nullptr) qel_free_output(archive->output[i][j]);
    if (archive->output != nullptr) g_free(archive->output[i]);
    // Frees the row itself and follows no pointer stored in it.
    if (archive->input != nullptr) g_free(archive->input[i]);
    if (archive->inputfiles != nullptr) g_free(archive->inputfiles[i]);
    if (archive->outputfiles != nullptr) g_free(archive->outputfiles[i]);
  }
  g_free(archive->output);
  g_free(archive->input);
  g_free(archive->inputfiles);
  g_free(archive->outputfiles);
  g_free(archive);
}

}  // extern "C"
