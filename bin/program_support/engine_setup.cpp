/*
 * Builds the engine's mirror of an input, then reads the physics tables for it and links the two.
 * make_engine_input has to succeed first, because load_physics_tables works on the mirror it
 * leaves in engine_input.
 */
#include "engine_setup.h"

#include <cstdio>

#include "qel_data.h"
#include "qel_main.h"
#include "verbose.h"

namespace qel_programs {

bool make_engine_input(qel_input *input, EngineInput &engine_input) {
  // The old mirror goes first, since slot() exposes the bare handle and overwriting it would leak.
  engine_input.reset();
  qel_input_C2F(input, engine_input.slot());
  return qel_init_input(engine_input.slot()) != 0;
}

bool load_physics_tables(char *hdf5_file, EngineInput &engine_input, PhysicsTables &tables,
                         const qel_main_options &options) {
  verbose(options, "Reading HDF5 datafile\n");
  if (qel_init_from_hdf5(hdf5_file, engine_input.get(), tables.slot(), options) == 0) {
    std::fprintf(stderr, "Could not initialize from hdf5 data file\n");
    return false;
  }
  verbose(options, "HDF5 datafile %s successfully processed\n", hdf5_file);
  qel_update_input_from_hdf5(engine_input.get(), tables.get());
  return true;
}

}  // namespace qel_programs
