#pragma once
// The first two steps of every simulation a program runs: the engine's
// mirror of the input and the physics tables of its elements.

#include "qel_data_structs.h"
#include "records.h"

namespace qel_programs {

// Makes the engine's mirror of input anew; false when the engine refuses it.
bool make_engine_input(qel_input *input, EngineInput &engine_input);

// Reads the tables of the input's elements from the physics database and
// links them to the engine input; false after "Could not initialize from
// hdf5 data file" on standard error.
bool load_physics_tables(char *hdf5_file, EngineInput &engine_input, PhysicsTables &tables,
                         const qel_main_options &options);

}  // namespace qel_programs
