#ifndef QEL_XSLT_H
#define QEL_XSLT_H

/* Conversions of an output file (.qlvo) by the installed stylesheets. Each
 * returns 1 when the target file was written and 0 after a message; a
 * failed conversion leaves the target as it was. The catalog
 * (qel_xmlLoadCatalog) must be in place. A non-zero convoluted selects the
 * spectra after the detector response. */

#include "qel_export.h"

QEL_EXTERN_C_BEGIN

/* outputfile: the new output-file name of the written input file, or NULL
 * to keep the one of the embedded input. */
QEL_API int qel_qlvo_to_qlvi_xslt(const char *xmlfile, const char *xmlfilenew, const char *outputfile);
QEL_API int qel_qlvo_to_svg_xslt(const char *xmlfile, const char *svgfile, unsigned convoluted);
/* interaction: the interaction order of the spectrum; the output file must
 * hold it. */
QEL_API int qel_qlvo_to_spe_xslt(const char *xmlfile, const char *spefile, unsigned convoluted, int interaction);
QEL_API int qel_qlvo_to_csv_xslt(const char *xmlfile, const char *csvfile, unsigned convoluted);
QEL_API int qel_qlvo_to_htm_xslt(const char *xmlfile, const char *htmfile, unsigned convoluted);

QEL_EXTERN_C_END

#endif
