#ifndef QEL_SOLID_ANGLE_H
#define QEL_SOLID_ANGLE_H

/* The detector's solid-angle grid that forced detection interpolates in:
 * its record, its calculation (built in, or by the OpenCL plug-in
 * qelvox-cl when asked for) and its per-user HDF5 cache
 * "qelvox-solid-angles.h5", keyed by the input's XML text.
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

/* The grid: solid angle in sr at distance i and elevation j, flat index
 * i + j * grid_dims_r_n (0-based, the distance index fastest). Distances
 * in cm from the detector window's centre, elevations in rad above the
 * detector plane, both ascending. The record owns its three arrays
 * (malloc) and the key text (xmlMalloc, as qel_write_input_xml_to_string
 * makes it); qel_free_solid_angle releases all of it. */
struct qel_solid_angle {
  double *solid_angles;
  int32_t grid_dims_r_n;
  int32_t grid_dims_theta_n;
  double *grid_dims_r_vals;
  double *grid_dims_theta_vals;
  char *qel_input_string;
};
typedef struct qel_solid_angle qel_solid_angle;

/* Random directions sampled per grid point; the plug-in reads it too. */
QEL_API extern int32_t hits_per_single;

/* The entry qel_solid_angle_calculation_cl of the plug-in qelvox-cl: 1 when
 * the slot holds a complete grid keyed by the given text (which the record
 * then owns), 0 on failure. On failure the plug-in may leave a record
 * without key text in the slot; the caller releases it. */
typedef int (*QelSolidAngleCalculation)(qel_inputFPtr input, struct qel_solid_angle **solid_angle,
                                        char *input_string, struct qel_main_options options);

/* Computes the grid for a prepared engine input (qel_init_input) and
 * stores a new record in *solid_angle, keyed by input_string. With
 * use_opencl the plug-in is tried first; whatever goes wrong there, the
 * built-in calculation follows. The text is taken over in every case: the
 * record owns it on success, and it is released on failure, when the slot
 * is left empty (no seeds, or an input whose grid cannot be laid out). */
QEL_API int qel_solid_angle_calculation(qel_inputFPtr input, struct qel_solid_angle **solid_angle,
                                        char *input_string, struct qel_main_options options);
/* The built-in calculation alone, on options.omp_num_threads threads, with
 * the progress lines "Solid angle calculation at %3i %" when verbose. */
QEL_API int qel_solid_angle_calculation_f(qel_inputFPtr input, struct qel_solid_angle **solid_angle,
                                          char *input_string, struct qel_main_options options);
/* For the plug-in: a new record with both axes of the built-in grid, all
 * values 0 and no key text, and the detector and collimator sizes (cm) in
 * single precision; collimator_present is 1 or 0. 1, or 0 (slot untouched)
 * when the grid cannot be laid out for this input. */
QEL_API int qel_solid_angle_inputs_f(qel_inputFPtr input, struct qel_solid_angle **solid_angle,
                                     int *collimator_present, float *detector_radius, float *collimator_radius,
                                     float *collimator_height);
QEL_API void qel_free_solid_angle(struct qel_solid_angle *solid_angle);

/* ---- The cache file ---------------------------------------------------- */

#define QEL_HDF5_SOLID_ANGLES_KIND "QEL_HDF5_SOLID_ANGLES"
#define QEL_HDF5_SOLID_ANGLES_VERSION 5.0

/* Creates an empty cache (only the attributes "kind" and "version"),
 * replacing whatever file stood at path only once the new one is
 * complete. */
QEL_API int qel_create_empty_solid_angle_hdf5_file(const char *path);
/* Appends the grid as a new group; on failure the file keeps no trace of
 * the attempt. */
QEL_API int qel_update_solid_angle_hdf5_file(const char *path, struct qel_solid_angle *solid_angle);
/* 1 when a grid computed for the stored input A serves the current input
 * B: the same detector and collimator, and B's absorption depths within
 * A's. Neither input is changed. */
QEL_API int qel_check_solid_angle_match(struct qel_input *A, struct qel_input *B);
/* 1 with the newest grid that serves the input in *solid_angle, or NULL
 * there when none does; 0 on error. A file that is not a cache of this
 * system is moved aside (a message names the new name) and an empty cache
 * takes its place; a cache of another kind of this system is an error and
 * stays untouched; a cache of an older version is made anew. */
QEL_API int qel_find_solid_angle_match(const char *path, struct qel_input *input,
                                       struct qel_solid_angle **solid_angle, struct qel_main_options options);
/* With *path NULL stores the default path, the directory "QEL-VOX" below
 * the user's data directory and "qelvox-solid-angles.h5" (a new string,
 * released with free). With create 1 a missing file is made, with its
 * directory. */
QEL_API int qel_get_solid_angle_file(char **path, int create);

QEL_EXTERN_C_END

#endif
