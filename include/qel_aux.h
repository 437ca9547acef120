#ifndef QEL_AUX_H
#define QEL_AUX_H

/* Small shared services: HDF5 start-up and file kinds, memory, sorting,
 * comparison, 3x3 matrices, compound conversion, line reading, version. */

#include <stdio.h>
#include <sys/types.h>

#include <hdf5.h>

#include "qel_data_structs.h"
#include "qel_pht.h"

QEL_EXTERN_C_BEGIN

enum {
  QEL_HDF5_INVALID = 0,
  QEL_HDF5_DATA = 1,
  QEL_HDF5_SOLID_ANGLES = 2,
  QEL_HDF5_ESCAPE_RATIOS = 3
};

/* Lowest file versions still read. */
#define QEL_HDF5_DATA_MIN_VERSION 4.2
#define QEL_HDF5_SOLID_ANGLES_MIN_VERSION 3.1
#define QEL_HDF5_ESCAPE_RATIOS_MIN_VERSION 4.2

/* Copies of HDF5's native types, set by qel_init_hdf5. */
QEL_API extern hid_t QEL_H5T_NATIVE_INT;
QEL_API extern hid_t QEL_H5T_NATIVE_DOUBLE;

QEL_API void qel_init_hdf5(void);
QEL_API int qel_get_hdf5_kind(const char *path);
/* Copies the groups of the cache file_from (kind QEL_HDF5_SOLID_ANGLES or
 * QEL_HDF5_ESCAPE_RATIOS) into the cache file_to of the same kind: all,
 * or those named in groups (NULL-terminated). Without force a group whose
 * input matches that of a group already in file_to (the cache's own match
 * rule) is left out. Returns the number copied, or -1 after a message;
 * groups copied before a failure stay. Both paths naming one file copies
 * nothing. */
QEL_API int qel_copy_between_hdf5_files(int kind, const char *file_from, const char *file_to, char **groups,
                                        int force);

QEL_API void *qel_memdup(const void *mem, size_t bytes);
QEL_API void qel_free(void *ptr);
QEL_API int qel_cmp_int(const void *a, const void *b);
QEL_API int compare_string(const void *a, const void *b);
QEL_API int qel_cmp_struct_qel_energy_discrete(const void *a, const void *b);
QEL_API int qel_cmp_struct_qel_energy_continuous(const void *a, const void *b);
QEL_API int *qel_sort_idl_int(int *array, int n);
/* Returns 1 and the inverse in column order, or 0 for a singular matrix. */
QEL_API int qel_inverse_matrix(double x[3], double y[3], double z[3], double **inverseF);
QEL_API void qel_determinant_matrix(double x[3], double y[3], double z[3]);
QEL_API double *qel_dindgen(int n);
QEL_API void qel_print_progress(const char *text, int progress);

QEL_API compoundData *qel_layer2compoundData(struct qel_layer *layer);
QEL_API struct qel_layer *compoundDataNIST2qel_layer(compoundDataNIST *cdn);
QEL_API struct qel_layer *compoundData2qel_layer(compoundData *cd);

QEL_API char *qel_version_string(void);

/* The C library provides getline and getdelim where it has them (glibc);
 * elsewhere the library supplies its own. */
#if !defined(__GLIBC__)
QEL_API ssize_t getdelim(char **lineptr, size_t *n, int delimiter, FILE *stream);
QEL_API ssize_t getline(char **lineptr, size_t *n, FILE *stream);
#endif

QEL_EXTERN_C_END

#endif
