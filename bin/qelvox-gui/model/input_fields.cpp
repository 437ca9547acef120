/*
 * Maps each change kind to the rule for its text and to the member of the input it edits. The
 * switches have to agree: a kind with a count rule needs a count member, and one with a real rule
 * needs a real member. Showing a field's text relies on the member lookups returning null for
 * kinds that are not theirs.
 */
#include "model/input_fields.h"

#include <glib.h>

#include "model/change_kind.h"

// FieldValidity also asks this function which kinds carry a flag, so a kind added here takes part
// in the page's overall validity as well.
FieldRule field_rule(int kind) {
  switch (kind) {
    case N_PHOTONS_INTERVAL:
    case N_PHOTONS_LINE:
    case N_INTERACTIONS_TRAJECTORY:
      return FieldRule::positive_count;
    case D_SAMPLE_SOURCE:
    case AREA_DETECTOR:
    case D_SOURCE_SLIT:
    case SLIT_SIZE_X:
    case SLIT_SIZE_Y:
    case DETECTOR_GAIN:
    case DETECTOR_LIVE_TIME:
    case DETECTOR_FANO:
    case DETECTOR_NOISE:
    // The input check of the library wants a positive pulse width; a field
    // accepting 0 would leave Save off without showing why.
    case DETECTOR_PULSE_WIDTH:
      return FieldRule::positive_real;
    case COLLIMATOR_HEIGHT:
    case COLLIMATOR_DIAMETER:
      return FieldRule::non_negative_real;
    case N_SAMPLE_ORIENTATION_X:
    case N_SAMPLE_ORIENTATION_Y:
    case N_SAMPLE_ORIENTATION_Z:
    case P_DETECTOR_WINDOW_X:
    case P_DETECTOR_WINDOW_Y:
    case P_DETECTOR_WINDOW_Z:
    case N_DETECTOR_ORIENTATION_X:
    case N_DETECTOR_ORIENTATION_Y:
    case N_DETECTOR_ORIENTATION_Z:
    case DETECTOR_ZERO:
      return FieldRule::any_real;
    default:
      return FieldRule::not_a_field;
  }
}

bool is_count_field(int kind) { return field_rule(kind) == FieldRule::positive_count; }

// Defined by exclusion: a new rule added to FieldRule would count as real unless it is excluded
// here too.
bool is_real_field(int kind) {
  const FieldRule rule = field_rule(kind);
  return rule != FieldRule::positive_count && rule != FieldRule::not_a_field;
}

// The pointer leads into the input's own general record, so it is good only while that record
// lives, and writing through it changes the input.
int32_t *count_member(qel_input *input, int kind) {
  switch (kind) {
    case N_PHOTONS_INTERVAL:
      return &input->general->n_photons_interval;
    case N_PHOTONS_LINE:
      return &input->general->n_photons_line;
    case N_INTERACTIONS_TRAJECTORY:
      return &input->general->n_interactions_trajectory;
    default:
      return nullptr;
  }
}

// For a kind listed here the record it belongs to, geometry or detector, must be present; the
// address is formed without a null check. The three components of each vector map to indices 0, 1
// and 2.
double *real_member(qel_input *input, int kind) {
  qel_geometry *g = input->geometry;
  qel_detector *d = input->detector;
  switch (kind) {
    case D_SAMPLE_SOURCE: return &g->d_sample_source;
    case N_SAMPLE_ORIENTATION_X: return &g->n_sample_orientation[0];
    case N_SAMPLE_ORIENTATION_Y: return &g->n_sample_orientation[1];
    case N_SAMPLE_ORIENTATION_Z: return &g->n_sample_orientation[2];
    case P_DETECTOR_WINDOW_X: return &g->p_detector_window[0];
    case P_DETECTOR_WINDOW_Y: return &g->p_detector_window[1];
    case P_DETECTOR_WINDOW_Z: return &g->p_detector_window[2];
    case N_DETECTOR_ORIENTATION_X: return &g->n_detector_orientation[0];
    case N_DETECTOR_ORIENTATION_Y: return &g->n_detector_orientation[1];
    case N_DETECTOR_ORIENTATION_Z: return &g->n_detector_orientation[2];
    case AREA_DETECTOR: return &g->area_detector;
    case COLLIMATOR_HEIGHT: return &g->collimator_height;
    case COLLIMATOR_DIAMETER: return &g->collimator_diameter;
    case D_SOURCE_SLIT: return &g->d_source_slit;
    case SLIT_SIZE_X: return &g->slit_size_x;
    case SLIT_SIZE_Y: return &g->slit_size_y;
    case DETECTOR_GAIN: return &d->gain;
    case DETECTOR_PULSE_WIDTH: return &d->pulse_width;
    case DETECTOR_LIVE_TIME: return &d->live_time;
    case DETECTOR_ZERO: return &d->zero;
    case DETECTOR_FANO: return &d->fano;
    case DETECTOR_NOISE: return &d->noise;
    default: return nullptr;
  }
}

// The count lookup is tried first, then the real one, then the output file name; a kind that
// matches none gives empty text.
std::string field_text(qel_input *input, int kind) {
  if (const int32_t *count = count_member(input, kind)) return std::to_string(*count);
  if (const double *real = real_member(input, kind)) {
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    // The format keeps six significant digits, so 0.1234567 shows as 0.123457. The ASCII variant
    // writes a point even where the locale uses a comma.
    g_ascii_formatd(text, sizeof text, "%g", *real);
    return text;
  }
  // A null file name has to be replaced, because a std::string cannot be built from a null
  // pointer.
  if (kind == OUTPUTFILE) return input->general->outputfile ? input->general->outputfile : "";
  return "";
}
