#ifndef QELVOX_OPENCL_KERNEL_SOURCE_H
#define QELVOX_OPENCL_KERNEL_SOURCE_H

// The one program source of the grid kernel: the Random123 headers it
// needs and the kernel file, joined in that order.

#include <string>

namespace qel_cl {

// The files of the kernel directory that make up the source, in order.
inline constexpr const char *kernel_source_files[] = {"openclfeatures.h", "compilerfeatures.h", "sse.h", "array.h",
                                                      "threefry.h", "qel_kernels.cl"};

// Every file's text followed by a newline. False after "Could not open
// PATH" on standard error when a file cannot be read.
bool read_kernel_source(const char *directory, std::string &source);

}  // namespace qel_cl

#endif
