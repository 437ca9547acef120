#ifndef QEL_XRMC_H
#define QEL_XRMC_H

/* Export of a simulation input to the outside Monte Carlo program XRMC:
 * its main input file and the seven device files (source, spectrum,
 * sample, quadric array, 3-D geometry, compositions, detector) that
 * describe the same ED-XRF experiment. XRMC's axes are the input's axes in
 * the order (y, z, x). Numbers are written with a point as decimal
 * separator whatever the locale. */

#include "qel_data_structs.h"
#include "qel_export.h"

QEL_EXTERN_C_BEGIN

/* Writes the eight files in the order of the main input file's "Load"
 * lines; the two result paths may be NULL (no "Save" line), the
 * collimator layer is not used (the collimator is lead). Of the options
 * only use_sum_peaks and use_poisson are read. 1 when all eight are
 * written; 0 after a message on the first file that cannot be written
 * (those written before stay), and before any file for an input that XRMC
 * cannot be given (a collimator opening as wide as the detector). */
QEL_API int qel_copy_input_to_xrmc(struct qel_input *input, const char *xrmc_inputfile,
                                   const char *xrmc_compositionfile, const char *xrmc_detectorfile,
                                   const char *xrmc_geom3dfile, const char *xrmc_quadricfile,
                                   const char *xrmc_samplefile, const char *xrmc_sourcefile,
                                   const char *xrmc_spectrumfile, const char *xrmc_convolutedspectrumfile,
                                   const char *xrmc_unconvolutedspectrumfile, struct qel_layer *collimator,
                                   struct qel_main_options options);

/* The path as XRMC reads it: each blank preceded by a backslash, each
 * backslash doubled. A new string, released with g_free; NULL for NULL. */
QEL_API char *qel_convert_xrmc_path(const char *path);

QEL_EXTERN_C_END

#endif
