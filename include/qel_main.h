#ifndef QEL_MAIN_H
#define QEL_MAIN_H

/* The simulation engine as callers outside it see it: opaque handles of the
 * engine's mirror of an input and of its physics tables, the operations
 * that make and release them, and the engine's plain array helpers
 * (pointer plus count, 0-based). */

#include <stdint.h>

#include "qel_data_structs.h"
#include "qel_export.h"

QEL_EXTERN_C_BEGIN

/* Opaque handles: made and released only by the engine's operations. */
typedef struct qel_inputF_opaque *qel_inputFPtr;
typedef struct qel_hdf5F_opaque *qel_hdf5FPtr;

/* Engine input record. qel_input_C2F makes a new mirror of a validated
 * input (each layer's mass fractions renormalised to a sum of 1), keeping
 * a reference to it; qel_init_input derives the detector frame, collimator
 * cone, solid angle and layer positions and returns 1 (an impossible
 * geometry ends the process); qel_init_input_escape_ratios derives only
 * the layer positions; qel_free_input_F releases the mirror and sets the
 * handle to NULL; qel_input_F2C gives back the input it was made from. */
QEL_API void qel_input_C2F(struct qel_input *input, qel_inputFPtr *out);
QEL_API int qel_init_input(qel_inputFPtr *handle);
QEL_API int qel_init_input_escape_ratios(qel_inputFPtr *handle);
QEL_API void qel_free_input_F(qel_inputFPtr *handle);
QEL_API void qel_input_F2C(qel_inputFPtr handle, struct qel_input **out);

/* Array helpers over 0-based arrays of n values. qel_deallocate releases
 * any array the engine allocated (NULL is ignored); it is defined with
 * these helpers in src/common/array_helpers.cpp. */
QEL_API int qel_omp_get_max_threads(void);
QEL_API void qel_deallocate(void *array);
QEL_API double qel_minval_double(double *array, int n);
QEL_API double qel_maxval_double(double *array, int n);
QEL_API int qel_maxloc_double(double *array, int n);
QEL_API double qel_sum_double(double *array, int n);
QEL_API int qel_sum_int(int *array, int n);
QEL_API void qel_scale_double(double *array, int n, double factor);
QEL_API void qel_add_val_to_array_double(double *array, int n, double increment);
QEL_API double qel_norm_double(double *array, int n);
QEL_API void qel_normalize_vector_double(double *array, int n);
QEL_API int c_float_cmp(const void *a, const void *b);
QEL_API int c_double_cmp(const void *a, const void *b);
QEL_API int c_int_cmp(const void *a, const void *b);

QEL_EXTERN_C_END

/* ---- Simulation entries (qel_main_vox and friends): their own block. ---- */

QEL_EXTERN_C_BEGIN

struct qel_solid_angle;
typedef struct qel_solid_angle qel_solid_angle;

/* One Monte Carlo run of the prepared input on options.omp_num_threads
 * threads. On success (1) the three out-pointers receive new arrays,
 * released with qel_deallocate: *channels the unconvoluted spectra of
 * orders 0..n, (n+1) x nchannels values, order k at k*nchannels + c;
 * *brute_history and *var_red_history the line histories, 100 x 385 x n
 * values, element Z, line slot s (1..383 lines, 384 Rayleigh, 385
 * Compton) and exact order k at ((Z-1)*385 + (s-1))*n + (k-1);
 * *var_red_history is NULL without variance reduction. solid_angle is
 * read only with variance reduction. Returns 0, touching nothing, when no
 * seeds could be obtained or the run cannot start. */
QEL_API int qel_main_vox(qel_inputFPtr input, qel_hdf5FPtr tables, int n_mpi_hosts, double **channels,
                         struct qel_main_options options, double **brute_history, double **var_red_history,
                         struct qel_solid_angle *solid_angle);

/* Diagnostic: prints "check:" and the detector-test code of one fixed
 * segment. */
QEL_API void qel_test_brute(qel_inputFPtr input);

QEL_EXTERN_C_END

#endif
