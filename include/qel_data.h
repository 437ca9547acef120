#ifndef QEL_DATA_H
#define QEL_DATA_H

/* The physics database: building it (qel_db and the element-list entry
 * qel_db_elements), locating it, and loading the tables of an engine
 * input's elements from it. HDF5 must have been started with
 * qel_init_hdf5 first. */

#include <hdf5.h>

#include "qel_data_structs.h"
#include "qel_export.h"
#include "qel_main.h"

QEL_EXTERN_C_BEGIN

#define QEL_HDF5_DATA_KIND "QEL_HDF5_DATA"
#define QEL_HDF5_DATA_VERSION 5.0

/* Writes the whole database (elements 1 to 94 and the azimuth table) to
 * filename: 1 on success, 0 after a message on standard error. The file is
 * written under a temporary name beside it and renamed into place only
 * when complete, so a good file at that path survives a failed build. */
QEL_API int qel_db(char *filename);
/* The same for the n_elements atomic numbers listed (1..94, any order,
 * duplicates ignored): a database with the layout of the full one that
 * holds only these element groups (each with the cross sections at the
 * lines of all 94 emitting elements). The reader accepts it for inputs
 * whose elements are all in the list. */
QEL_API int qel_db_elements(const char *filename, const int *elements, int n_elements);

/* Locates the database: a non-NULL *hdf5_filePtr stays; else the installed
 * file, else "qelvoxdata.h5" in the current directory. Returns 0 after a
 * message when no readable database was found (and when the installation
 * path cannot be queried); the stored string belongs to the caller. */
QEL_API int qel_get_hdf5_data_file(char **hdf5_filePtr);

/* Loads the tables of the elements of the input's sample layers: 1 and a
 * new record in *out, or 0 after a message (nothing stored). */
QEL_API int qel_init_from_hdf5(char *path, qel_inputFPtr input, qel_hdf5FPtr *out, struct qel_main_options options);
/* Links every sample layer element of the input to its record: 1. */
QEL_API int qel_update_input_from_hdf5(qel_inputFPtr input, qel_hdf5FPtr tables);
/* Releases the record and sets *handle to NULL. */
QEL_API void qel_free_hdf5_F(qel_hdf5FPtr *handle);

/* Low-level read access to the database: a handle with a stack of open
 * groups and one open dataset. */
struct hdf5_vars {
  hid_t file_id;
  hid_t *group_id;
  int n_group_id;
  hid_t dset_id;
  hid_t dspace_id;
};
typedef struct hdf5_vars hdf5_vars;
QEL_API struct hdf5_vars *qel_db_open(char *filename);
QEL_API int qel_db_open_group(struct hdf5_vars *hv, char *group_name);
QEL_API int qel_db_close_group(struct hdf5_vars *hv);
/* *dims: new array of *ndims extents in reversed order, freed with qel_free. */
QEL_API int qel_db_open_dataset(struct hdf5_vars *hv, char *dataset_name, int *ndims, int **dims);
QEL_API int qel_db_read_dataset(struct hdf5_vars *hv, void *data, hid_t type);
QEL_API int qel_db_close(struct hdf5_vars *hv);

/* The table computations of the builder on caller-allocated buffers,
 * element Z fastest: rayleigh_theta and compton_theta (Z, e, r) at
 * (Z-1) + maxz*((e-1) + nintervals_e*(r-1)); fluor_yield_corr (Z, s) at
 * (Z-1) + maxz*(s-1); precalc_xrf_cs (Z, cascade c, shell s, Z2, line l)
 * at (Z-1) + maxz*((c-1) + 4*((s-1) + 9*((Z2-1) + maxz*(l-1)))); phi (i, r)
 * at (i-1) + nintervals_theta2*(r-1). ip and compton_profiles receive one
 * record per element whose arrays the computation allocates: release them
 * with qel_deallocate, the qs, profile_partial_cdf_inv and random_numbers
 * grids that all records share once. */
struct interaction_probc {
  int len;
  double *energies;
  double *rayl_and_compt;
};
typedef struct interaction_probc interaction_probc;
struct compton_profilesc {
  int shell_indices_len;
  int data_len;
  int *shell_indices;
  double *qs;
  double *profile_partial_cdf;
  double *profile_partial_cdf_inv;
  double *qs_inv;
  double *random_numbers;
  double *profile_total_icdf;
};
typedef struct compton_profilesc compton_profilesc;
QEL_API void qel_db_Z_specific(void *rayleigh_thetaptr, void *compton_thetaptr, void *energiesptr, void *rsptr,
                               void *fluor_yield_corrptr, void *ipptr, int nintervals_r, int nintervals_e, int maxz,
                               int nintervals_e_ip, void *precalc_xrf_csptr, void *compton_profiles_ptr,
                               int ncompton_profiles);
QEL_API void qel_db_Z_independent(void *phiptr, void *thetasptr, void *rsptr, int nintervals_theta2,
                                  int nintervals_r);

QEL_EXTERN_C_END

#ifdef __cplusplus
/* The group names of the database, NUL-terminated: shell s (0-based: "K
 * shell", "L1 shell", ... "M5 shell"), cascade kind c (0-based: "No
 * cascade effect" ... "Full cascade effect"), and the element group of
 * atomic number Z (1..94, "%2i": " 1" ... "94"; entry 0 is empty). */
namespace qelvox_aux {
QEL_API extern const char *const shell_names[9];
QEL_API extern const char *const cascade_group_names[4];
QEL_API extern const char elements[95][3];
}  // namespace qelvox_aux
#endif

#endif
