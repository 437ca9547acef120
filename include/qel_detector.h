#ifndef QEL_DETECTOR_H
#define QEL_DETECTOR_H

/* The detector response: escape peaks, pile-up, the energy resolution with
 * its low-energy shelf and tail, and Poisson counting noise; the escape
 * ratios of the detector crystal that the escape peaks need, computed by
 * simulation and kept in the per-user HDF5 cache
 * "qelvox-escape-ratios.h5"; and the check of a user's detector-response
 * module.
 *
 * Every int result is 1 on success and 0 after a message on standard
 * error, unless said otherwise. The cache operations need HDF5 started
 * (qel_init_hdf5) and, to read stored keys, the XML catalog
 * (qel_xmlLoadCatalog). */

#include <stdint.h>

#include "qel_data_structs.h"
#include "qel_export.h"
#include "qel_main.h"

QEL_EXTERN_C_BEGIN

/* Number of fluorescence line slots an escape-ratio table holds per
 * element: the K and L lines up to L3P3, numbered as in qel_lines. */
#define QEL_ESCAPE_RATIOS_N_LINES 109

/* Escape ratios of the detector crystal, per incident energy E_i:
 * fluorescence (e, l, i), 1-based, at flat index
 *   (e-1) + (l-1)*n_elements + (i-1)*109*n_elements
 * is the escaped weight of line l of element Z[e-1] over the weight of
 * all incident photons that interacted; Compton (i, j) at flat index
 *   (i-1) + (j-1)*n_compton_input_energies
 * is the escaped weight of scattered photons whose energy falls in the bin
 * [edge j, edge j + bin width). Energies in keV, ascending.
 *
 * A record made by the engine shares one array between the two
 * input-energy members; one read from a cache holds two. The record owns
 * its arrays (g_malloc) and the key text (xmlMalloc, as
 * qel_write_input_xml_to_string makes it); qel_free_escape_ratios
 * releases every distinct block once. */
struct qel_escape_ratios {
  int n_elements;
  int n_fluo_input_energies;
  int n_compton_input_energies;
  int n_compton_output_energies;
  int *Z;
  double *fluo_escape_ratios;
  double *fluo_escape_input_energies;
  double *compton_escape_ratios;
  double *compton_escape_input_energies;
  double *compton_escape_output_energies;
  char *qel_input_string;
};
typedef struct qel_escape_ratios qel_escape_ratios;

/* Grids and photon count of the calculation. Counts are 32-bit; products
 * of them are formed in 64 bits. */
struct qel_escape_ratios_options {
  int32_t n_input_energies;
  int32_t n_compton_output_energies;
  int32_t n_photons; /* per incident energy */
  double input_energy_min; /* keV */
  double input_energy_delta;
  double compton_output_energy_min;
  double compton_output_energy_delta;
};
typedef struct qel_escape_ratios_options qel_escape_ratios_options;

/* 1990 incident energies from 1.0 keV and 1999 Compton bins from 0.1 keV,
 * both in steps of 0.1 keV, and 500000 photons per incident energy. */
QEL_API struct qel_escape_ratios_options qel_get_default_escape_ratios_options(void);

QEL_API void qel_free_escape_ratios(struct qel_escape_ratios *escape_ratios);

/* The escape ratios of the input's detector crystal, by simulation of a
 * pencil beam at normal incidence on the crystal alone, on
 * options.omp_num_threads threads ("Escape peak ratios calculation at %3i
 * %" lines when verbose). input_string (the key text) is taken over: the
 * new record owns it. The process ends when the physics tables of the
 * crystal cannot be loaded from hdf5_file. */
QEL_API void qel_escape_ratios_calculation(struct qel_input *input, struct qel_escape_ratios **escape_ratios,
                                           char *input_string, char *hdf5_file, struct qel_main_options options,
                                           struct qel_escape_ratios_options escape_ratios_options);
/* The simulation itself, on an engine input prepared with
 * qel_init_input_escape_ratios and its loaded tables. Leaves the slot
 * unchanged (and releases the text) when no seeds can be had. */
QEL_API void qel_escape_ratios_calculation_engine(qel_inputFPtr input, qel_hdf5FPtr tables,
                                                  struct qel_escape_ratios **escape_ratios, char *input_string,
                                                  struct qel_main_options options,
                                                  struct qel_escape_ratios_options escape_ratios_options);

/* ---- Detector response --------------------------------------------------- */

/* The built-in response and the entry qel_detector_convolute_all_custom of
 * a user's module: engine input, unconvoluted spectra of orders 0..n
 * (nchannels doubles each), the slots of the convoluted spectra to fill,
 * the run options, the escape ratios (NULL when escape peaks are off), the
 * highest order n and the zero-order flag (1: order 0 too; 0: slot 0 is
 * not touched). Every filled slot is a new array that the caller releases
 * with qel_deallocate; a module may allocate it with malloc. */
typedef void (*QelDetectorConvoluteAll)(qel_inputFPtr input, double **channels_noconv, double **channels_conv,
                                        struct qel_main_options options,
                                        struct qel_escape_ratios *escape_ratios, int n_interactions_all,
                                        int zero_inter);

/* All orders, one per iteration on options.omp_num_threads threads. */
QEL_API void qel_detector_convolute_all(qel_inputFPtr input, double **channels_noconv, double **channels_conv,
                                        struct qel_main_options options, struct qel_escape_ratios *escape_ratios,
                                        int n_interactions_all, int zero_inter);
/* One spectrum: a new array in *channels_conv; channels_noconv is only
 * read. Acts on use_escape_peaks, use_sum_peaks, use_poisson and verbose;
 * n_interactions only labels the progress lines. */
QEL_API void qel_detector_convolute(qel_inputFPtr input, double *channels_noconv, double **channels_conv,
                                    struct qel_main_options options, struct qel_escape_ratios *escape_ratios,
                                    int n_interactions);

/* What a module needs of the opaque engine input: channel count, gain
 * (keV per channel) and zero (keV) of the detector. */
QEL_API int qel_detector_get_nchannels(qel_inputFPtr input);
QEL_API double qel_detector_get_gain(qel_inputFPtr input);
QEL_API double qel_detector_get_zero(qel_inputFPtr input);

/* Whether the module file at path exports qel_detector_convolute_all_custom:
 * 1 usable, 0 not usable, -1 no module support on this platform. The
 * module is closed again in every case. */
QEL_API int qel_check_detector_convolute_plugin(char *path);

/* ---- The cache file ---------------------------------------------------- */

#define QEL_HDF5_ESCAPE_RATIOS_KIND "QEL_HDF5_ESCAPE_RATIOS"
#define QEL_HDF5_ESCAPE_RATIOS_VERSION 5.0

/* Creates an empty cache (only the attributes "kind" and "version"),
 * replacing whatever file stood at path only once the new one is
 * complete. */
QEL_API int qel_create_empty_escape_ratios_hdf5_file(const char *path);
/* Appends the ratios as a new group; on failure no group of the attempt
 * is left in the file. */
QEL_API int qel_update_escape_ratios_hdf5_file(const char *path, struct qel_escape_ratios *escape_ratios);
/* 1 when ratios computed for the stored input A serve the current input
 * B: the same crystal layers (thickness and density within 1e-10
 * relative, the same elements in order, fractions within 1e-10). */
QEL_API int qel_check_escape_ratios_match(struct qel_input *A, struct qel_input *B);
/* 1 with the newest matching ratios in *escape_ratios, or NULL there when
 * none match; 0 on error. A file without the attributes "kind" or
 * "version" is moved aside (a message names the new name) and an empty
 * cache takes its place; a cache of an older version is made anew; a file
 * of another kind of this system is an error and stays untouched. A
 * stored set whose datasets do not fit together is refused (an error). */
QEL_API int qel_find_escape_ratios_match(const char *path, struct qel_input *input,
                                         struct qel_escape_ratios **escape_ratios,
                                         struct qel_main_options options);
/* With *path NULL stores the default path, the directory "QEL-VOX" below
 * the user's data directory and "qelvox-escape-ratios.h5" (a new string,
 * released with free). With create 1 a missing file is made, with its
 * directory. */
QEL_API int qel_get_escape_ratios_file(char **path, int create);

QEL_EXTERN_C_END

#endif
