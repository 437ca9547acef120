#ifndef QEL_RANDOM_H
#define QEL_RANDOM_H

/* Seeds for the per-thread random generators. */

#include <stdint.h>

#include "qel_export.h"

QEL_EXTERN_C_BEGIN

QEL_API int qel_start_random_acquisition(void);
QEL_API int qel_end_random_acquisition(void);
/* Fills all n entries; safe from any thread. */
QEL_API int qel_get_random_numbers(uint32_t *numbers, long int n);

QEL_EXTERN_C_END

#endif
