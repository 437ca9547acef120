#pragma once
// The escape ratios of an input's detector crystal: taken from their cache
// or computed and appended to it, with the stage lines of a verbose run.

#include "qel_data_structs.h"
#include "records.h"

namespace qel_programs {

// cache_path: the escape-ratio cache (it must exist); hdf5_file: the
// physics database the calculation reads. False after a message.
bool find_or_compute_escape_ratios(const char *cache_path, char *hdf5_file, qel_input *input,
                                   const qel_main_options &options, EscapeRatioSet &ratios);

}  // namespace qel_programs
