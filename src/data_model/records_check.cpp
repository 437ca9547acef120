// Validation and comparison of input records, section by section.

#include <glib.h>

#include <cmath>
#include <set>

#include "qel_data_structs.h"

namespace {

constexpr double tolerance = 1e-10;

bool layer_is_valid(const qel_layer &layer) {
  if (layer.n_elements < 1 || layer.Z == nullptr || layer.weight == nullptr) return false;
  std::set<int> seen;
  double sum = 0.0;
  for (int i = 0; i < layer.n_elements; i++) {
    if (layer.Z[i] < 1 || layer.Z[i] > 94) return false;
    // A repeated element would be ambiguous for every table lookup.
    if (!seen.insert(layer.Z[i]).second) return false;
    if (!(layer.weight[i] >= 0.0 && layer.weight[i] <= 1.0)) return false;
    sum += layer.weight[i];
  }
  return sum > 0.0 && layer.density > 0.0 && layer.thickness > 0.0;
}

bool layers_are_valid(const qel_layer *layers, int n_layers) {
  for (int i = 0; i < n_layers; i++)
    if (!layer_is_valid(layers[i])) return false;
  return true;
}

bool general_is_valid(const qel_general &g) {
  return g.n_photons_interval > 0 && g.n_photons_line > 0 && g.n_interactions_trajectory > 0 &&
         g.outputfile != nullptr && g.outputfile[0] != '\0';
}

bool composition_is_valid(const qel_composition &c) {
  return c.n_layers >= 1 && c.reference_layer >= 1 && c.reference_layer <= c.n_layers &&
         layers_are_valid(c.layers, c.n_layers);
}

bool has_length(const double v[3]) { return v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0; }

bool geometry_is_valid(const qel_geometry &g) {
  // A normal of zero length has no direction: the engine would turn it into NaN.
  return g.d_sample_source > 0.0 && g.area_detector > 0.0 && g.collimator_height >= 0.0 &&
         g.collimator_diameter >= 0.0 && has_length(g.n_sample_orientation) &&
         has_length(g.n_detector_orientation);
}

bool discrete_is_valid(const qel_energy_discrete &d) {
  if (!(d.energy > 0.0) || d.horizontal_intensity < 0.0 || d.vertical_intensity < 0.0) return false;
  if (!(d.horizontal_intensity + d.vertical_intensity > 0.0)) return false;
  if (d.sigma_x < 0.0 || d.sigma_y < 0.0) return false;
  if (d.distribution_type < QEL_DISCRETE_MONOCHROMATIC || d.distribution_type > QEL_DISCRETE_LORENTZIAN) return false;
  return d.distribution_type == QEL_DISCRETE_MONOCHROMATIC || d.scale_parameter > 0.0;
}

bool excitation_is_valid(const qel_excitation &e) {
  if (e.n_discrete <= 0 && e.n_continuous < 2) return false;
  if (e.n_continuous == 1) return false;
  for (int i = 0; i < e.n_discrete; i++)
    if (!discrete_is_valid(e.discrete[i])) return false;
  for (int i = 0; i < e.n_continuous; i++) {
    const qel_energy_continuous &c = e.continuous[i];
    if (!(c.energy >= 0.0) || c.horizontal_intensity < 0.0 || c.vertical_intensity < 0.0 || c.sigma_x < 0.0 ||
        c.sigma_y < 0.0)
      return false;
  }
  for (int i = 1; i < e.n_continuous; i++) {
    const double previous = e.continuous[i - 1].horizontal_intensity + e.continuous[i - 1].vertical_intensity;
    const double current = e.continuous[i].horizontal_intensity + e.continuous[i].vertical_intensity;
    if (previous == 0.0 && current == 0.0) return false;
  }
  return true;
}

bool detector_is_valid(const qel_detector &d) {
  return d.live_time > 0.0 && d.pulse_width > 0.0 && d.gain > 0.0 && d.fano > 0.0 && d.noise > 0.0 &&
         d.n_crystal_layers >= 1 && d.nchannels >= 10 && layers_are_valid(d.crystal_layers, d.n_crystal_layers);
}

// Relative difference against the magnitude of the first value; 0 against 0
// is equal, 0 against anything else differs.
bool differ_relative(double a, double b) {
  const double quotient = std::fabs(a - b) / std::fabs(a);
  if (std::isnan(quotient)) return false;
  return quotient > tolerance;
}

bool differ_absolute(double a, double b) { return std::fabs(a - b) > tolerance; }

bool layers_differ(const qel_layer *a, int na, const qel_layer *b, int nb) {
  if (na != nb) return true;
  for (int i = 0; i < na; i++) {
    if (a[i].n_elements != b[i].n_elements) return true;
    for (int j = 0; j < a[i].n_elements; j++) {
      if (a[i].Z[j] != b[i].Z[j]) return true;
      if (differ_relative(a[i].weight[j], b[i].weight[j])) return true;
    }
    if (differ_relative(a[i].density, b[i].density) || differ_relative(a[i].thickness, b[i].thickness)) return true;
  }
  return false;
}

// An empty first list differs only from a non-empty second one.
bool layer_lists_differ(const qel_layer *a, int na, const qel_layer *b, int nb) {
  if (na <= 0) return nb > 0;
  return layers_differ(a, na, b, nb);
}

void unit_vector(const double v[3], double out[3]) {
  const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; i++) out[i] = v[i] / norm;
}

bool directions_differ(const double a[3], const double b[3]) {
  double ua[3], ub[3];
  unit_vector(a, ua);
  unit_vector(b, ub);
  for (int i = 0; i < 3; i++)
    if (differ_absolute(ua[i], ub[i])) return true;
  return false;
}

bool general_differs(const qel_general &a, const qel_general &b) {
  return a.version != b.version || g_strcmp0(a.outputfile, b.outputfile) != 0 ||
         g_strcmp0(a.comments, b.comments) != 0 || a.n_photons_interval != b.n_photons_interval ||
         a.n_photons_line != b.n_photons_line || a.n_interactions_trajectory != b.n_interactions_trajectory;
}

bool geometry_differs(const qel_geometry &a, const qel_geometry &b) {
  if (differ_relative(a.d_sample_source, b.d_sample_source)) return true;
  if (directions_differ(a.n_sample_orientation, b.n_sample_orientation)) return true;
  for (int i = 0; i < 3; i++)
    if (differ_absolute(a.p_detector_window[i], b.p_detector_window[i])) return true;
  if (directions_differ(a.n_detector_orientation, b.n_detector_orientation)) return true;
  if (differ_relative(a.area_detector, b.area_detector)) return true;
  return differ_absolute(a.collimator_height, b.collimator_height) ||
         differ_absolute(a.collimator_diameter, b.collimator_diameter) ||
         differ_absolute(a.d_source_slit, b.d_source_slit) || differ_absolute(a.slit_size_x, b.slit_size_x) ||
         differ_absolute(a.slit_size_y, b.slit_size_y);
}

template <typename Energy>
bool energy_fields_differ(const Energy &a, const Energy &b) {
  return differ_relative(a.energy, b.energy) || differ_relative(a.horizontal_intensity, b.horizontal_intensity) ||
         differ_relative(a.vertical_intensity, b.vertical_intensity) || differ_relative(a.sigma_x, b.sigma_x) ||
         differ_relative(a.sigma_xp, b.sigma_xp) || differ_relative(a.sigma_y, b.sigma_y) ||
         differ_relative(a.sigma_yp, b.sigma_yp);
}

bool excitation_differs(const qel_excitation &a, const qel_excitation &b) {
  if (a.n_discrete <= 0) {
    if (b.n_discrete > 0) return true;
  } else {
    if (a.n_discrete != b.n_discrete) return true;
    for (int i = 0; i < a.n_discrete; i++) {
      const qel_energy_discrete &x = a.discrete[i], &y = b.discrete[i];
      if (energy_fields_differ(x, y) || x.distribution_type != y.distribution_type) return true;
      if (x.distribution_type != QEL_DISCRETE_MONOCHROMATIC && differ_relative(x.scale_parameter, y.scale_parameter))
        return true;
    }
  }
  if (a.n_continuous <= 0) return b.n_continuous > 0;
  if (a.n_continuous != b.n_continuous) return true;
  for (int i = 0; i < a.n_continuous; i++)
    if (energy_fields_differ(a.continuous[i], b.continuous[i])) return true;
  return false;
}

bool detector_differs(const qel_detector &a, const qel_detector &b) {
  return a.detector_type != b.detector_type || differ_absolute(a.live_time, b.live_time) ||
         differ_absolute(a.pulse_width, b.pulse_width) || differ_absolute(a.gain, b.gain) ||
         differ_absolute(a.zero, b.zero) || differ_absolute(a.fano, b.fano) || differ_absolute(a.noise, b.noise) ||
         a.nchannels != b.nchannels ||
         layers_differ(a.crystal_layers, a.n_crystal_layers, b.crystal_layers, b.n_crystal_layers);
}

}  // namespace

extern "C" {

int qel_validate_input(qel_input *input) {
  int flags = 0;
  if (!general_is_valid(*input->general)) flags |= QEL_SECTION_GENERAL;
  if (!composition_is_valid(*input->composition)) flags |= QEL_SECTION_COMPOSITION;
  if (!geometry_is_valid(*input->geometry)) flags |= QEL_SECTION_GEOMETRY;
  if (!excitation_is_valid(*input->excitation)) flags |= QEL_SECTION_EXCITATION;
  const qel_absorbers &abs = *input->absorbers;
  if (!layers_are_valid(abs.exc_layers, abs.n_exc_layers) || !layers_are_valid(abs.det_layers, abs.n_det_layers))
    flags |= QEL_SECTION_ABSORBERS;
  if (!detector_is_valid(*input->detector)) flags |= QEL_SECTION_DETECTOR;
  return flags;
}

int qel_compare_input(qel_input *A, qel_input *B) {
  int flags = 0;
  if (general_differs(*A->general, *B->general)) flags |= QEL_SECTION_GENERAL;
  const qel_composition &ca = *A->composition, &cb = *B->composition;
  if (ca.n_layers != cb.n_layers || ca.reference_layer != cb.reference_layer ||
      layers_differ(ca.layers, ca.n_layers, cb.layers, cb.n_layers))
    flags |= QEL_SECTION_COMPOSITION;
  if (geometry_differs(*A->geometry, *B->geometry)) flags |= QEL_SECTION_GEOMETRY;
  if (excitation_differs(*A->excitation, *B->excitation)) flags |= QEL_SECTION_EXCITATION;
  const qel_absorbers &aa = *A->absorbers, &ab = *B->absorbers;
  if (layer_lists_differ(aa.exc_layers, aa.n_exc_layers, ab.exc_layers, ab.n_exc_layers) ||
      layer_lists_differ(aa.det_layers, aa.n_det_layers, ab.det_layers, ab.n_det_layers))
    flags |= QEL_SECTION_ABSORBERS;
  if (detector_differs(*A->detector, *B->detector)) flags |= QEL_SECTION_DETECTOR;
  return flags;
}

}  // extern "C"
