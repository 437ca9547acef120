/*
 * Asks the cache first and computes only on a miss, then stores the result for later runs. A
 * failed query, calculation or cache update gives false, though after a failed update the caller's
 * set still holds the computed ratios.
 */
#include "escape_ratio_step.h"

#include "qel_xml.h"
#include "verbose.h"

namespace qel_programs {

bool find_or_compute_escape_ratios(const char *cache_path, char *hdf5_file, qel_input *input,
                                   const qel_main_options &options, EscapeRatioSet &ratios) {
  verbose(options, "Querying %s for escape peak ratios\n", cache_path);
  qel_escape_ratios *found = nullptr;
  if (qel_find_escape_ratios_match(cache_path, input, &found, options) == 0) return false;
  // A query can succeed with found still null: that is a miss, not an error, and leads on to the
  // calculation.
  ratios.reset(found);
  if (ratios) {
    verbose(options, "Escape peak ratios already present in %s\n", cache_path);
    return true;
  }
  verbose(options, "Precalculating escape peak ratios\n");
  char *input_text = nullptr;
  if (qel_write_input_xml_to_string(&input_text, input) == 0) return false;
  // The calculation takes over the key text.
  qel_escape_ratios *computed = nullptr;
  qel_escape_ratios_calculation(input, &computed, input_text, hdf5_file, options,
                                qel_get_default_escape_ratios_options());
  // The pointer alone tells success here: still null means no ratios were made.
  ratios.reset(computed);
  if (!ratios) return false;
  if (qel_update_escape_ratios_hdf5_file(cache_path, ratios.get()) == 0) return false;
  verbose(options, "%s was successfully updated with new escape peak ratios\n", cache_path);
  return true;
}

}  // namespace qel_programs
