#ifndef QEL_PYMCA_H
#define QEL_PYMCA_H

/* Import of PyMca fit files (INI-style key files) into a simulation input
 * and a quantification record, and the composition of the quantified layer
 * from a set of weight fractions. */

#include <glib.h>

#include "qel_data_structs.h"
#include "qel_export.h"

QEL_EXTERN_C_BEGIN

/* What a fit measured and what the quantification works on. The arrays are
 * plain heap blocks (g_malloc) that the caller releases with g_free; the
 * record itself too. */
struct qel_pymca {
  int *z_arr; /* elements with fitted peaks, ascending */
  int n_peaks;
  double *k_alpha; /* fitted KL3 + KL2 areas with their Si escape peaks */
  double *l_alpha; /* fitted L3M5 + L3M4 areas with their Si escape peaks */
  int ilay_pymca;  /* 1-based while importing, 0-based once imported */
  int *z_arr_quant;
  int n_z_arr_quant;
  int flags[100]; /* by atomic number: 1 for the quantified layer's elements */
  double scatter_energy; /* keV */
  double scatter_intensity;
  int *z_arr_pymca_conc;
  int n_z_arr_pymca_conc;
  double *weight_arr_pymca_conc;
  int xmin;
  int xmax;
  double sum_xmin_xmax;
  int usematrix;
  int reference; /* atomic number of the matrix reference element */
  int n_ignore_elements;
  int *ignore_elements;
};

enum {
  ABSORBER_BEAM = 0,
  ABSORBER_DETECTOR = 1,
  ABSORBER_CRYSTAL = 2
};

/* 1: both records complete, each owned by the caller; in single-run mode
 * only the input, *pymca_input being NULL. 0: a message was printed and both
 * out-parameters are NULL, everything built so far having been released. */
QEL_API int qel_read_input_pymca(char *pymca_file, struct qel_input **input, struct qel_pymca **pymca_input,
                                 int use_matrix_override, int use_roi_normalization, int use_single_run);

/* The new composition of the quantified layer: the matrix (normalised in
 * place) with the quantified elements at weights_arr_quant (which may be
 * rescaled). Ends the process with status 1 on an impossible composition. */
QEL_API struct qel_layer qel_ilay_composition_pymca(struct qel_layer *matrix, struct qel_pymca *pymca_aux,
                                                    double *weights_arr_quant);

/* The readers of the import, each 1 on success, 0 after a message. */
QEL_API int read_pymca_concentrations(GKeyFile *pymcaFile, struct qel_pymca *pymca_input);
QEL_API int read_scatter_intensity(GKeyFile *pymcaFile, struct qel_pymca *pymca_input);
QEL_API int get_composition(GKeyFile *pymcaFile, char *compositionString, struct qel_layer **layer, int alloc);
QEL_API int read_detector_params(GKeyFile *pymcaFile, struct qel_detector **detector);
QEL_API int read_absorbers(GKeyFile *pymcaFile, struct qel_layer **layers, int *n_layers, int kind);
QEL_API int read_geometry(GKeyFile *pymcaFile, struct qel_geometry **geometry);
QEL_API int read_multilayer_composition(GKeyFile *pymcaFile, struct qel_layer **multilayer_layers,
                                        int *n_multilayer_layers, int flags[100], int ilay_pymca,
                                        int use_single_run, int *reference_layer);
QEL_API int get_peak_areas(GKeyFile *pymcaFile, struct qel_pymca *pymca_input);
QEL_API int read_excitation_spectrum(GKeyFile *pymcaFile, struct qel_excitation **excitation,
                                     struct qel_detector *detector);

QEL_EXTERN_C_END

#endif
