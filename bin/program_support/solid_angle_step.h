#pragma once
// The solid-angle grid of an input's geometry: taken from its cache or
// computed and appended to it, with the stage lines of a verbose run. The
// cache code owns the cache file: it creates a missing one and moves an
// unusable one aside; a program never removes a file there.

#include "qel_data_structs.h"
#include "records.h"

namespace qel_programs {

// cache_path: the solid-angle cache (it must exist). False after a message.
bool find_or_compute_solid_angles(const char *cache_path, qel_input *input, const EngineInput &engine_input,
                                  const qel_main_options &options, SolidAngleGrid &grid);

}  // namespace qel_programs
