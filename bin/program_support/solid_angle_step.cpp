/*
 * Takes the grid from the cache or computes it from the engine's mirror and stores it. The cache
 * is searched by input while the calculation reads engine_input, so both must describe the same
 * input, or a grid is stored under a key it doesn't belong to.
 */
#include "solid_angle_step.h"

#include "qel_solid_angle.h"
#include "qel_xml.h"
#include "verbose.h"

namespace qel_programs {

bool find_or_compute_solid_angles(const char *cache_path, qel_input *input, const EngineInput &engine_input,
                                  const qel_main_options &options, SolidAngleGrid &grid) {
  verbose(options, "Querying %s for solid angle grid\n", cache_path);
  qel_solid_angle *found = nullptr;
  if (qel_find_solid_angle_match(cache_path, input, &found, options) == 0) return false;
  grid.reset(found);
  if (grid) {
    verbose(options, "Solid angle grid already present in %s\n", cache_path);
    return true;
  }
  verbose(options, "Precalculating solid angle grid\n");
  char *input_text = nullptr;
  if (qel_write_input_xml_to_string(&input_text, input) == 0) return false;
  // The calculation takes over the text, also when it fails.
  qel_solid_angle *computed = nullptr;
  const int calculated = qel_solid_angle_calculation(engine_input.get(), &computed, input_text, options);
  // Owned before the checks, so that a grid left behind by a failed calculation is still released;
  // after false the caller must not use what grid holds.
  grid.reset(computed);
  if (calculated == 0 || !grid) return false;
  if (qel_update_solid_angle_hdf5_file(cache_path, grid.get()) == 0) return false;
  verbose(options, "%s was successfully updated with new solid angle grid\n", cache_path);
  return true;
}

}  // namespace qel_programs
