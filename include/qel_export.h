#ifndef QEL_EXPORT_H
#define QEL_EXPORT_H

/* libqelvox is built with hidden visibility: only what carries QEL_API
 * is part of its binary interface. */
#if defined(QEL_BUILDING_LIBRARY)
#define QEL_API __attribute__((visibility("default")))
#else
#define QEL_API
#endif

#ifdef __cplusplus
#define QEL_EXTERN_C_BEGIN extern "C" {
#define QEL_EXTERN_C_END }
#else
#define QEL_EXTERN_C_BEGIN
#define QEL_EXTERN_C_END
#endif

#endif
