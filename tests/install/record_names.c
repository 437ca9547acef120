/* A C11 program written as the library's users write one: every public
 * record is named by its own name, without the struct keyword. It is
 * compiled with -Wall -Werror against the installed headers. */

#include <stdio.h>
#include <stdlib.h>

#include "qel_aux.h"
#include "qel_data.h"
#include "qel_data_structs.h"
#include "qel_detector.h"
#include "qel_main.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"

/* A detector-response module's entry, with the signature of the built-in
 * one. */
void qel_detector_convolute_all_custom(qel_inputFPtr input, double **channels_noconv, double **channels_conv,
                                       qel_main_options options, qel_escape_ratios *escape_ratios,
                                       int n_interactions_all, int zero_inter);
/* Only forwards its arguments, unchanged and in order. Nothing here calls it: main takes its
   address, which is enough to have the compiler compare its signature with the library's pointer
   type. */
void qel_detector_convolute_all_custom(qel_inputFPtr input, double **channels_noconv, double **channels_conv,
                                       qel_main_options options, qel_escape_ratios *escape_ratios,
                                       int n_interactions_all, int zero_inter) {
  qel_detector_convolute_all(input, channels_noconv, channels_conv, options, escape_ratios, n_interactions_all,
                             zero_inter);
}

static int count_layers(const qel_composition *composition, const qel_absorbers *absorbers,
                        const qel_detector *detector) {
  return composition->n_layers + absorbers->n_exc_layers + absorbers->n_det_layers + detector->n_crystal_layers;
}

/* Compiling is half the test, the checks below are the other half. Each failing if adds one to
   failures however many of its conditions fail, so the number printed counts statements, not
   conditions. */
int main(void) {
  /* A parameter list that differs from the typedef's draws an incompatible-pointer warning here,
     which -Werror turns into a failed build. */
  QelDetectorConvoluteAll entry = qel_detector_convolute_all_custom;
  qel_input *input = qel_init_empty_input();
  /* These pointers borrow from input and are not freed on their own; they dangle once
     qel_free_input has run. */
  qel_general *general = input->general;
  qel_geometry *geometry = input->geometry;
  qel_excitation *excitation = input->excitation;
  qel_energy_discrete *line = excitation->discrete;
  qel_energy_continuous *points = excitation->continuous;
  qel_layer *crystal = input->detector->crystal_layers;
  qel_main_options options = {0};
  qel_escape_ratios *escape_ratios = NULL;
  qel_escape_ratios_options escape_options = qel_get_default_escape_ratios_options();
  qel_solid_angle *solid_angle = NULL;
  qel_output *output = NULL;
  qel_archive *archive = NULL;
  qel_fluorescence_line_counts *history = NULL;
  qel_fluorescence_line *lines = NULL;
  qel_counts *counts = NULL;
  /* Compiles without a warning only if the tag and the plain name denote the same type. */
  struct qel_input *same = input; /* the struct spelling still works */

  int failures = 0;
  if (entry == NULL || same != input) failures++;
  /* Equality, not a bit test: a further section reported, or one of these two not reported, counts
     as a failure. */
  if (qel_validate_input(input) != (QEL_SECTION_GENERAL | QEL_SECTION_COMPOSITION)) failures++;
  if (general->n_interactions_trajectory != 4 || geometry->d_sample_source != 100.0) failures++;
  /* The NULL test comes first so that a missing discrete line is counted instead of dereferenced. */
  if (line == NULL || line->energy != 28.0 || points != NULL || crystal->Z[0] != 14) failures++;
  if (count_layers(input->composition, input->absorbers, input->detector) != 2) failures++;
  if (escape_options.n_photons <= 0 || options.verbose != 0) failures++;
  /* Reading these pointers also keeps -Wall from reporting them as unused, which would stop the
     build. */
  if (escape_ratios || solid_angle || output || archive || history || lines || counts) failures++;
  qel_free_input(input);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  puts("records known by their own names");
  return 0;
}
