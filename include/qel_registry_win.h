#ifndef QEL_REGISTRY_WIN_H
#define QEL_REGISTRY_WIN_H

/* Installation paths of the system's data files. */

#include "qel_export.h"

QEL_EXTERN_C_BEGIN

enum qel_registry_win {
  QEL_REGISTRY_WIN_DATA = 0,
  QEL_REGISTRY_WIN_SHARE = 1,
  QEL_REGISTRY_WIN_QLVO2QLVI = 2,
  QEL_REGISTRY_WIN_QLVO2SVG = 3,
  QEL_REGISTRY_WIN_QLVO2SPE = 4,
  QEL_REGISTRY_WIN_QLVO2CSV = 5,
  QEL_REGISTRY_WIN_QLVO2HTM = 6,
  QEL_REGISTRY_WIN_LOGO = 7,
  QEL_REGISTRY_WIN_OPENCL_CODE = 8,
  QEL_REGISTRY_WIN_OPENCL_LIB = 9
};

/* A new string with the path of the kind's file or directory, released by
 * the caller; 1 on success, 0 after a message. */
QEL_API int qel_registry_win_query(int kind, char **regcontents);

QEL_EXTERN_C_END

#endif
