/*
 * Holds the records that carry a simulation from its input to its result, with the functions that
 * make, copy, check, compare, print and release them. A qel_input gathers six section records; the
 * engine works on its own mirror of it and returns flat arrays, which qel_output_raw2struct
 * arranges into a qel_output. A grid of such outputs becomes a qel_archive through
 * qel_archive_raw2struct. Layers are the common building block: sample, absorbers and detector
 * crystal all use qel_layer.
 */
#ifndef QEL_DATA_STRUCTS_H
#define QEL_DATA_STRUCTS_H

/* The shared records of QEL-VOX: the simulation input, its result, a batch
 * of results and the run options. Plain structures; every array has its
 * count beside it and every record owns what it points to. Each record
 * is also known by its own name, so C code may write qel_input * as well
 * as struct qel_input *. */

#include <stdint.h>
#include <stdio.h>

#include "qel_export.h"

/* Opened after the includes, so that only the declarations below get C linkage and the system
   headers are left out of the block. */
QEL_EXTERN_C_BEGIN

enum {
  /* Each section has its own bit so that one int can report several: 5 means general (1) and
     geometry (4). */
  QEL_SECTION_GENERAL = 1,
  QEL_SECTION_COMPOSITION = 2,
  QEL_SECTION_GEOMETRY = 4,
  QEL_SECTION_EXCITATION = 8,
  QEL_SECTION_ABSORBERS = 16,
  QEL_SECTION_DETECTOR = 32
};

enum {
  QEL_DISCRETE_MONOCHROMATIC = 0,
  QEL_DISCRETE_GAUSSIAN = 1,
  QEL_DISCRETE_LORENTZIAN = 2
};

struct qel_general {
  float version;
  char *outputfile;
  /* Both photon counts are 32-bit, so widen before multiplying: 100000 photons times 30000
     intervals is 3000000000, above the int32_t limit of 2147483647. */
  int32_t n_photons_interval;
  int32_t n_photons_line;
  int n_interactions_trajectory;
  char *comments;
};
typedef struct qel_general qel_general;

/* Z and weight run in parallel: weight[i] belongs to element Z[i], and n_elements counts both. */
struct qel_layer {
  int n_elements;
  int *Z;
  /* Need not sum to exactly 1 for the engine, whose mirror renormalises each layer: 0.2 and 0.6
     become 0.25 and 0.75 there, while this record keeps its values. */
  double *weight; /* mass fractions 0..1 */
  double density;   /* g/cm3 */
  double thickness; /* cm */
};
typedef struct qel_layer qel_layer;

struct qel_composition {
  int n_layers;
  struct qel_layer *layers;
  /* Subtract 1 before indexing: a value of 2 means layers[1]. */
  int reference_layer; /* 1-based */
};
typedef struct qel_composition qel_composition;

struct qel_geometry {
  double d_sample_source;
  double n_sample_orientation[3];
  double p_detector_window[3];
  double n_detector_orientation[3];
  double area_detector;
  double collimator_height;
  double collimator_diameter;
  double d_source_slit;
  double slit_size_x;
  double slit_size_y;
};
typedef struct qel_geometry qel_geometry;

struct qel_energy_discrete {
  double energy; /* keV */
  double horizontal_intensity;
  double vertical_intensity;
  double sigma_x;
  double sigma_xp;
  double sigma_y;
  double sigma_yp;
  int distribution_type;
  double scale_parameter;
};
typedef struct qel_energy_discrete qel_energy_discrete;

struct qel_energy_continuous {
  double energy; /* keV */
  double horizontal_intensity;
  double vertical_intensity;
  double sigma_x;
  double sigma_xp;
  double sigma_y;
  double sigma_yp;
};
typedef struct qel_energy_continuous qel_energy_continuous;

struct qel_excitation {
  int n_discrete;
  struct qel_energy_discrete *discrete;
  int n_continuous;
  struct qel_energy_continuous *continuous;
};
typedef struct qel_excitation qel_excitation;

struct qel_absorbers {
  int n_exc_layers;
  struct qel_layer *exc_layers;
  int n_det_layers;
  struct qel_layer *det_layers;
};
typedef struct qel_absorbers qel_absorbers;

/* The energy scale is linear: with gain 0.02 keV per channel and zero 0.1 keV, channel 100 lies at
   0.1 + 100 * 0.02 = 2.1 keV. */
struct qel_detector {
  int detector_type; /* 0 SiLi, 1 Ge, 2 Si_SDD */
  double live_time;
  double pulse_width;
  double gain;
  double zero;
  double fano;
  double noise;
  int nchannels;
  int n_crystal_layers;
  /* Cached escape ratios are matched on these layers, including the order of their elements, so
     reordering Z here is enough to miss an existing cache entry. */
  struct qel_layer *crystal_layers;
};
typedef struct qel_detector qel_detector;

/* The engine's mirror keeps a reference to this record and qel_input_F2C hands it back, so the
   input must outlive the mirror. */
struct qel_input {
  struct qel_general *general;
  struct qel_composition *composition;
  struct qel_geometry *geometry;
  struct qel_excitation *excitation;
  struct qel_absorbers *absorbers;
  struct qel_detector *detector;
};
typedef struct qel_input qel_input;

struct qel_counts {
  double counts;
  int interaction_number;
};
typedef struct qel_counts qel_counts;

struct qel_fluorescence_line {
  /* Same width as an entry of qel_lines: nine characters and the terminator, stored in place with
     nothing to release. */
  char line_type[10];
  double energy;
  double total_counts;
  int n_interactions;
  struct qel_counts *interactions;
};
typedef struct qel_fluorescence_line qel_fluorescence_line;

struct qel_fluorescence_line_counts {
  int atomic_number;
  double total_counts;
  int n_lines;
  struct qel_fluorescence_line *lines;
};
typedef struct qel_fluorescence_line_counts qel_fluorescence_line_counts;

/* The raw arrays reach qel_output_raw2struct without lengths, so the input given with them must be
   the one that was run. In the engine's history layout with n = 4 orders, Z 26, line slot 1, order
   2 is at (25 * 385 + 0) * 4 + 1 = 38501. */
struct qel_output {
  char *inputfile;
  struct qel_input *input;
  struct qel_fluorescence_line_counts *brute_force_history;
  /* The engine yields no such history without variance reduction, so be ready for an absent one. */
  struct qel_fluorescence_line_counts *var_red_history;
  int nbrute_force_history;
  int nvar_red_history;
  double **channels_conv;
  /* One row per interaction order, unlike the engine's single block, where order 2, channel 10 of
     2048-channel spectra is at 2 * 2048 + 10 = 4106. */
  double **channels_unconv;
  int ninteractions;
  /* The detector response leaves slot 0 unfilled when its zero-order flag is 0, so test this
     before reading the order 0 spectrum. */
  int use_zero_interactions;
};
typedef struct qel_output qel_output;

struct qel_archive {
  double start_value1;
  double end_value1;
  int nsteps1;
  char *xpath1;
  double start_value2;
  double end_value2;
  int nsteps2;
  char *xpath2;
  struct qel_input ***input;
  struct qel_output ***output;
  char ***inputfiles;
  char ***outputfiles;
};
typedef struct qel_archive qel_archive;

/* Passed by value to the engine, which copies the custom_detector_response pointer but not its
   text; the string must stay valid during the call. */
struct qel_main_options {
  int use_M_lines;
  int use_cascade_auger;
  int use_cascade_radiative;
  int use_variance_reduction;
  int use_sum_peaks;
  int use_escape_peaks;
  int escape_ratios_mode;
  int verbose;
  int use_poisson;
  int use_opencl;
  int omp_num_threads;
  int extra_verbose;
  char *custom_detector_response;
  int use_advanced_compton;
};
typedef struct qel_main_options qel_main_options;

/* Makers and printers */
QEL_API struct qel_input *qel_init_empty_input(void);
QEL_API void qel_print_input(FILE *fPtr, struct qel_input *input);
QEL_API void qel_print_layer(FILE *fPtr, struct qel_layer *layer, int n_layers);

/* Copies: each allocates what it fills; the source is only read. */
QEL_API void qel_copy_input(struct qel_input *A, struct qel_input **B);
QEL_API void qel_copy_layer(struct qel_layer *A, struct qel_layer **B);
/* Fills a record the caller already has, such as an element of a layer array, where qel_copy_layer
   hands back a new one. */
QEL_API void qel_copy_layer2(struct qel_layer *A, struct qel_layer *B);
QEL_API void qel_copy_composition(struct qel_composition *A, struct qel_composition **B);
QEL_API void qel_copy_geometry(struct qel_geometry *A, struct qel_geometry **B);
QEL_API void qel_copy_excitation(struct qel_excitation *A, struct qel_excitation **B);
/* This and the detector-side copy fill one half of an existing absorbers record;
   qel_copy_absorbers makes the whole record. */
QEL_API void qel_copy_exc_absorbers(struct qel_absorbers *A, struct qel_absorbers *B);
QEL_API void qel_copy_det_absorbers(struct qel_absorbers *A, struct qel_absorbers *B);
QEL_API void qel_copy_absorbers(struct qel_absorbers *A, struct qel_absorbers **B);
QEL_API void qel_copy_detector(struct qel_detector *A, struct qel_detector **B);
QEL_API void qel_copy_abs_or_crystal2composition(struct qel_layer *layers, int n_layers,
                                                 struct qel_composition **composition);
/* Only layers and their count come back, so reference_layer is lost and must be kept separately if
   it is needed later. */
QEL_API void qel_copy_composition2abs_or_crystal(struct qel_composition *composition, struct qel_layer **layers,
                                                 int *n_layers);
QEL_API void qel_copy_output(struct qel_output *A, struct qel_output **B);

/* Releases */
QEL_API void qel_free_layer(struct qel_layer *layer);
QEL_API void qel_free_composition(struct qel_composition *composition);
QEL_API void qel_free_exc_absorbers(struct qel_absorbers *absorbers);
QEL_API void qel_free_det_absorbers(struct qel_absorbers *absorbers);
QEL_API void qel_free_absorbers(struct qel_absorbers *absorbers);
QEL_API void qel_free_geometry(struct qel_geometry *geometry);
QEL_API void qel_free_excitation(struct qel_excitation *excitation);
QEL_API void qel_free_detector(struct qel_detector *detector);
QEL_API void qel_free_input(struct qel_input *input);
/* The array does not carry its own length: pass nbrute_force_history or nvar_red_history,
   whichever belongs to it. */
QEL_API void qel_free_fluorescence_line_counts(struct qel_fluorescence_line_counts *history, int nhistory);
QEL_API void qel_free_output(struct qel_output *output);
QEL_API void qel_free_archive(struct qel_archive *archive);

/* Checks: OR of the section flags of the invalid / differing sections. */
QEL_API int qel_validate_input(struct qel_input *input);
/* What the input breaks, one rule a line in the form "section, item:
 * rule\n" (e.g. "composition, layer 2: thickness must be above 0"): a new
 * text released with qel_free, or NULL when the input is valid. */
QEL_API char *qel_validate_input_messages(struct qel_input *input);
/* Returns 0 for inputs with no differing section; a changed layer density and a changed detector
   gain give 2 | 32 = 34. */
QEL_API int qel_compare_input(struct qel_input *A, struct qel_input *B);

/* Builders from engine results */
QEL_API struct qel_output *qel_output_raw2struct(struct qel_input *input, double *brute_history,
                                                 double *var_red_history, double **channels_conv,
                                                 double *channels_unconv, char *inputfile,
                                                 int use_zero_interactions);
QEL_API struct qel_archive *qel_archive_raw2struct(struct qel_output ***output, double start_value1,
                                                   double end_value1, int nsteps1, char *xpath1,
                                                   double start_value2, double end_value2, int nsteps2,
                                                   char *xpath2);

QEL_EXTERN_C_END

#endif
