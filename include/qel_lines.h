#ifndef QEL_LINES_H
#define QEL_LINES_H

/* Names of the line slots: slot s (1..383) is the line the atomic-data
 * library codes -s; 384 is Rayleigh, 385 Compton; slot 0 is empty. */

#include "qel_export.h"

QEL_EXTERN_C_BEGIN

#define QEL_LINES_SLOTS 386
#define QEL_LINE_RAYLEIGH 384
#define QEL_LINE_COMPTON 385

QEL_API extern const char qel_lines[QEL_LINES_SLOTS][10];

QEL_EXTERN_C_END

#endif
