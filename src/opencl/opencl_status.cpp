// The status names are those of the OpenCL 1.0 standard: 0 to -12 and
// -30 to -63; -13 to -29 are unassigned there.

#include "opencl/opencl_status.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace qel_cl {

namespace {

// Shared by the gaps inside the table and by codes outside it, so both read alike in a message.
constexpr const char *unknown = "Unknown OpenCL error";

// Indexed by code + 63.
constexpr std::array<const char *, 64> status_names = {
    "CL_INVALID_GLOBAL_WORK_SIZE",      // -63
    "CL_INVALID_MIP_LEVEL",             // -62
    "CL_INVALID_BUFFER_SIZE",           // -61
    "CL_INVALID_GL_OBJECT",             // -60
    "CL_INVALID_OPERATION",             // -59
    "CL_INVALID_EVENT",                 // -58
    "CL_INVALID_EVENT_WAIT_LIST",       // -57
    "CL_INVALID_GLOBAL_OFFSET",         // -56
    "CL_INVALID_WORK_ITEM_SIZE",        // -55
    "CL_INVALID_WORK_GROUP_SIZE",       // -54
    "CL_INVALID_WORK_DIMENSION",        // -53
    "CL_INVALID_KERNEL_ARGS",           // -52
    "CL_INVALID_ARG_SIZE",              // -51
    "CL_INVALID_ARG_VALUE",             // -50
    "CL_INVALID_ARG_INDEX",             // -49
    "CL_INVALID_KERNEL",                // -48
    "CL_INVALID_KERNEL_DEFINITION",     // -47
    "CL_INVALID_KERNEL_NAME",           // -46
    "CL_INVALID_PROGRAM_EXECUTABLE",    // -45
    "CL_INVALID_PROGRAM",               // -44
    "CL_INVALID_BUILD_OPTIONS",         // -43
    "CL_INVALID_BINARY",                // -42
    "CL_INVALID_SAMPLER",               // -41
    "CL_INVALID_IMAGE_SIZE",            // -40
    "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR",  // -39
    "CL_INVALID_MEM_OBJECT",            // -38
    "CL_INVALID_HOST_PTR",              // -37
    "CL_INVALID_COMMAND_QUEUE",         // -36
    "CL_INVALID_QUEUE_PROPERTIES",      // -35
    "CL_INVALID_CONTEXT",               // -34
    "CL_INVALID_DEVICE",                // -33
    "CL_INVALID_PLATFORM",              // -32
    "CL_INVALID_DEVICE_TYPE",           // -31
    "CL_INVALID_VALUE",                 // -30
    unknown, unknown, unknown, unknown, unknown, unknown, unknown, unknown, unknown,  // -29 .. -21
    unknown, unknown, unknown, unknown, unknown, unknown, unknown, unknown,           // -20 .. -13
    "CL_MAP_FAILURE",                   // -12
    "CL_BUILD_PROGRAM_FAILURE",         // -11
    "CL_IMAGE_FORMAT_NOT_SUPPORTED",    // -10
    "CL_IMAGE_FORMAT_MISMATCH",         // -9
    "CL_MEM_COPY_OVERLAP",              // -8
    "CL_PROFILING_INFO_NOT_AVAILABLE",  // -7
    "CL_OUT_OF_HOST_MEMORY",            // -6
    "CL_OUT_OF_RESOURCES",              // -5
    "CL_MEM_OBJECT_ALLOCATION_FAILURE", // -4
    "CL_COMPILER_NOT_AVAILABLE",        // -3
    "CL_DEVICE_NOT_AVAILABLE",          // -2
    "CL_DEVICE_NOT_FOUND",              // -1
    "CL_SUCCESS",                       // 0
};

// Every entry in its place: a missing or extra name would shift the rest.
static_assert(std::string_view(status_names[0]) == "CL_INVALID_GLOBAL_WORK_SIZE");
// Index 33 closes the first run of 34 names, -63 to -30.
static_assert(std::string_view(status_names[63 - 30]) == "CL_INVALID_VALUE");
// Index 51 comes right after the 17 fillers for -29 to -13 at 34 to 50, so this catches a
// miscounted filler.
static_assert(std::string_view(status_names[63 - 12]) == "CL_MAP_FAILURE");
// A list that is too short would leave a null pointer in this last place, and the check would then
// not compile.
static_assert(std::string_view(status_names[63]) == "CL_SUCCESS");

}  // namespace

// The result is a string literal: it is not null, needs no freeing and stays valid for the whole
// run.
const char *clGetErrorString(cl_int status) {
  // Has to come before the lookup, as it keeps the index within 0 to 63. Extension codes such as
  // -1001 and positive values end here.
  if (status < -63 || status > 0) return unknown;
  // For example, -5 gives index 58, "CL_OUT_OF_RESOURCES".
  return status_names[static_cast<std::size_t>(status + 63)];
}

// The line comes from the caller, since __LINE__ in this body would name the same place for each
// failure. QEL_CL_CHECK supplies it and turns a false result into a return of 0.
bool status_ok(cl_int status, const char *function, int line) {
  if (status == CL_SUCCESS) return true;
  // The message carries no file name, so the function text is what tells apart equal line numbers
  // from different sources.
  std::fprintf(stderr, "OpenCL error %s for function %s on line %i\n", clGetErrorString(status), function, line);
  return false;
}

}  // namespace qel_cl
