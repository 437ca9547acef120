#ifndef QELVOX_OPENCL_OPENCL_STATUS_H
#define QELVOX_OPENCL_OPENCL_STATUS_H

// Names of OpenCL status codes for messages, and the one message of a
// failing OpenCL call.

#include <CL/cl.h>

namespace qel_cl {

// The OpenCL 1.0 name of a status code, "Unknown OpenCL error" for a code
// that standard does not name.
const char *clGetErrorString(cl_int status);

// True for CL_SUCCESS; otherwise writes "OpenCL error NAME for function
// FUNCTION on line LINE" to standard error and gives false.
bool status_ok(cl_int status, const char *function, int line);

}  // namespace qel_cl

// Returns 0 from the calling function when an OpenCL call failed.
#define QEL_CL_CHECK(status, function)                                  \
  do {                                                                  \
    if (!qel_cl::status_ok((status), (function), __LINE__)) return 0; \
  } while (0)

#endif
