// Deep copies of the shared records.

#include "data_model/records_alloc.h"
#include "qel_data_structs.h"

using namespace qel::records;

extern "C" {

// Makes deep copies of the input and output records, so that a copy can be changed or released
// without touching its source. The larger copies are composed from the smaller ones: an output
// copies its input, an input its sections, and a section its layers through this function, which
// fills a layer the caller has already allocated. Flat arrays are duplicated whole, while records
// holding pointers get a new block for each pointer. Functions that take a double pointer
// overwrite it without freeing what it held.
void qel_copy_layer2(qel_layer *A, qel_layer *B) {
  B->n_elements = A->n_elements;
  B->Z = dup_array(A->Z, A->n_elements);
  B->weight = dup_array(A->weight, A->n_elements);
  B->density = A->density;
  B->thickness = A->thickness;
}

void qel_copy_layer(qel_layer *A, qel_layer **B) {
  qel_layer *copy = new_zeroed<qel_layer>();
  qel_copy_layer2(A, copy);
  *B = copy;
}

// Layers hold pointers, so each one is copied separately; duplicating the block alone would leave
// both arrays sharing Z and weight. An absent or empty list gives NULL.
static qel_layer *copy_layer_array(qel_layer *layers, int n_layers) {
  if (layers == nullptr || n_layers <= 0) return nullptr;
  qel_layer *copy = new_zeroed<qel_layer>(n_layers);
  for (int i = 0; i < n_layers; i++) qel_copy_layer2(&layers[i], &copy[i]);
  return copy;
}

void qel_copy_composition(qel_composition *A, qel_composition **B) {
  qel_composition *copy = new_zeroed<qel_composition>();
  copy->n_layers = A->n_layers;
  copy->layers = copy_layer_array(A->layers, A->n_layers);
  copy->reference_layer = A->reference_layer;
  *B = copy;
}

// A single flat duplicate is enough only while the geometry holds no pointers.
void qel_copy_geometry(qel_geometry *A, qel_geometry **B) { *B = dup_array(A, 1); }

void qel_copy_excitation(qel_excitation *A, qel_excitation **B) {
  qel_excitation *copy = new_zeroed<qel_excitation>();
  copy->n_discrete = A->n_discrete;
  copy->discrete = dup_array(A->discrete, A->n_discrete);
  copy->n_continuous = A->n_continuous;
  copy->continuous = dup_array(A->continuous, A->n_continuous);
  *B = copy;
}

// Fills one half of an existing record and leaves the detector path alone. Layers that B already
// held are not freed, so the caller must release them first.
void qel_copy_exc_absorbers(qel_absorbers *A, qel_absorbers *B) {
  B->n_exc_layers = A->n_exc_layers;
  B->exc_layers = copy_layer_array(A->exc_layers, A->n_exc_layers);
}

void qel_copy_det_absorbers(qel_absorbers *A, qel_absorbers *B) {
  B->n_det_layers = A->n_det_layers;
  B->det_layers = copy_layer_array(A->det_layers, A->n_det_layers);
}

void qel_copy_absorbers(qel_absorbers *A, qel_absorbers **B) {
  qel_absorbers *copy = new_zeroed<qel_absorbers>();
  qel_copy_exc_absorbers(A, copy);
  qel_copy_det_absorbers(A, copy);
  *B = copy;
}

void qel_copy_detector(qel_detector *A, qel_detector **B) {
  qel_detector *copy = dup_array(A, 1);
  // The duplicate above still points to the source's crystal layers, and this line gives the copy
  // its own.
  copy->crystal_layers = copy_layer_array(A->crystal_layers, A->n_crystal_layers);
  *B = copy;
}

void qel_copy_input(qel_input *A, qel_input **B) {
  qel_input *copy = new_zeroed<qel_input>();
  copy->general = dup_array(A->general, 1);
  // The two strings are still shared after the flat duplicate, and must be replaced before the
  // copy can be released on its own.
  copy->general->outputfile = dup_string(A->general->outputfile);
  copy->general->comments = dup_string(A->general->comments);
  qel_copy_composition(A->composition, &copy->composition);
  qel_copy_geometry(A->geometry, &copy->geometry);
  qel_copy_excitation(A->excitation, &copy->excitation);
  qel_copy_absorbers(A->absorbers, &copy->absorbers);
  qel_copy_detector(A->detector, &copy->detector);
  *B = copy;
}

// The source has no reference layer, so that field stays 0 and must be set before the composition
// can pass qel_validate_input.
void qel_copy_abs_or_crystal2composition(qel_layer *layers, int n_layers, qel_composition **composition) {
  qel_composition *copy = new_zeroed<qel_composition>();
  copy->n_layers = n_layers;
  copy->layers = copy_layer_array(layers, n_layers);
  *composition = copy;
}

void qel_copy_composition2abs_or_crystal(qel_composition *composition, qel_layer **layers, int *n_layers) {
  *n_layers = composition->n_layers;
  *layers = copy_layer_array(composition->layers, composition->n_layers);
}

static qel_fluorescence_line_counts *copy_history(const qel_fluorescence_line_counts *history, int n) {
  qel_fluorescence_line_counts *copy = dup_array(history, n);
  // The flat duplicate shares the nested pointers, so lines and then interactions are replaced
  // level by level. An empty history gives NULL and skips the loop.
  for (int i = 0; copy != nullptr && i < n; i++) {
    copy[i].lines = dup_array(history[i].lines, history[i].n_lines);
    for (int j = 0; j < history[i].n_lines; j++)
      copy[i].lines[j].interactions =
          dup_array(history[i].lines[j].interactions, history[i].lines[j].n_interactions);
  }
  return copy;
}

static double **copy_spectra(double **spectra, int n_orders, int nchannels) {
  if (spectra == nullptr) return nullptr;
  double **copy = new_zeroed<double *>(n_orders);
  // A NULL row, such as order 0 when zero interactions are unused, stays NULL in the copy.
  for (int i = 0; i < n_orders; i++) copy[i] = dup_array(spectra[i], nchannels);
  return copy;
}

void qel_copy_output(qel_output *A, qel_output **B) {
  qel_output *copy = dup_array(A, 1);
  copy->inputfile = dup_string(A->inputfile);
  qel_copy_input(A->input, &copy->input);
  copy->brute_force_history = copy_history(A->brute_force_history, A->nbrute_force_history);
  copy->var_red_history = copy_history(A->var_red_history, A->nvar_red_history);
  // The record stores no spectrum length of its own, so the detector's nchannels must still be the
  // value the spectra were made with.
  const int nchannels = A->input->detector->nchannels;
  // One row more than the number of interactions, because index 0 belongs to order zero.
  copy->channels_conv = copy_spectra(A->channels_conv, A->ninteractions + 1, nchannels);
  copy->channels_unconv = copy_spectra(A->channels_unconv, A->ninteractions + 1, nchannels);
  *B = copy;
}

}  // extern "C"
