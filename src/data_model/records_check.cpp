// Validation and comparison of input records, section by section.

#include <glib.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qel_data_structs.h"

namespace {

// Checks input records against a set of rules and compares two of them, in both cases returning
// one flag bit for each section concerned. For validation, check_input runs a checker per section;
// the checkers report to a Problems object, which remembers that a rule was broken and, if wanted,
// adds a text to a list shared by all sections. For comparison, each section has its own function,
// which stops at the first difference. This tolerance serves the relative and the absolute
// comparisons alike. Both paths dereference the section pointers, so all six must be set.
constexpr double tolerance = 1e-10;

// Collects the rules an input breaks, each as "section, item: rule"; or
// only counts them when no text is wanted.
class Problems {
 public:
  // The list is borrowed and must outlive this object. With a null list no text is formatted and
  // only found_ is updated.
  explicit Problems(std::vector<std::string> *texts) : texts_(texts) {}
  // The section and item the following rules belong to.
  void place(std::string where) { where_ = std::move(where); }
  // Records the rule when the condition fails; returns the condition.
  template <typename... Values>
  bool require(bool condition, const char *format, Values... values) {
    if (condition) return true;
    found_ = true;
    if (texts_ != nullptr) {
      // The template hides the format from compiler checks, so callers must pass an int for %i and
      // a double for %g.
      gchar *rule = g_strdup_printf(format, values...);
      texts_->push_back(where_ + ": " + rule);
      g_free(rule);
    }
    return false;
  }
  bool found() const { return found_; }

 private:
  std::vector<std::string> *texts_;
  std::string where_;
  bool found_ = false;
};

// Turns a zero-based index into the one-based number shown to the user: index 0 of the
// composition's layers gives "composition, layer 1".
std::string numbered(const char *section, const char *item, int index) {
  return std::string(section) + ", " + item + " " + std::to_string(index + 1);
}

// Reports under whatever place was set last, so the caller must call place first, as check_layers
// does.
void check_layer(Problems &p, const qel_layer &layer) {
  // Leaving here keeps the loop below from reading absent arrays.
  if (!p.require(layer.n_elements >= 1 && layer.Z != nullptr && layer.weight != nullptr,
                 "must hold at least one element"))
    return;
  std::set<int> seen;
  double sum = 0.0;
  for (int i = 0; i < layer.n_elements; i++) {
    const int Z = layer.Z[i];
    p.require(Z >= 1 && Z <= 94, "atomic number %i must be from 1 to 94", Z);
    // A repeated element would be ambiguous for every table lookup.
    p.require(seen.insert(Z).second, "element %i must appear only once", Z);
    p.require(layer.weight[i] >= 0.0 && layer.weight[i] <= 1.0, "mass fraction %g of element %i must be from 0 to 1",
              layer.weight[i], Z);
    sum += layer.weight[i];
  }
  // The fractions need not add up to 1: 0.2 and 0.3 pass, while a layer whose fractions are all 0
  // is refused.
  p.require(sum > 0.0, "the sum of the mass fractions must be above 0");
  // The rules state what must hold, so a NaN density, which fails any such comparison, is reported
  // as well.
  p.require(layer.density > 0.0, "density must be above 0");
  p.require(layer.thickness > 0.0, "thickness must be above 0");
}

// An empty list passes, which suits the optional absorbers; sections that need a layer test the
// count before they call this.
void check_layers(Problems &p, const char *section, const char *item, const qel_layer *layers, int n_layers) {
  for (int i = 0; i < n_layers; i++) {
    p.place(numbered(section, item, i));
    check_layer(p, layers[i]);
  }
}

void check_general(Problems &p, const qel_general &g) {
  p.place("general");
  p.require(g.n_photons_interval > 0, "n_photons_interval must be above 0");
  p.require(g.n_photons_line > 0, "n_photons_line must be above 0");
  p.require(g.n_interactions_trajectory > 0, "n_interactions_trajectory must be above 0");
  p.require(g.outputfile != nullptr && g.outputfile[0] != '\0', "outputfile must not be empty");
}

void check_composition(Problems &p, const qel_composition &c) {
  p.place("composition");
  // With no layers, the range for reference_layer would be empty, so the rule below would only add
  // a second message for the same cause.
  if (!p.require(c.n_layers >= 1, "must hold at least one layer")) return;
  // The reference is one-based: with 3 layers, 1 to 3 are accepted and 0 is not.
  p.require(c.reference_layer >= 1 && c.reference_layer <= c.n_layers,
            "reference_layer %i must be from 1 to the number of layers (%i)", c.reference_layer, c.n_layers);
  check_layers(p, "composition", "layer", c.layers, c.n_layers);
}

// Only the zero vector is refused; the length need not be 1, so (0, 0, 2) passes.
bool has_length(const double v[3]) { return v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0; }

void check_geometry(Problems &p, const qel_geometry &g) {
  p.place("geometry");
  p.require(g.d_sample_source > 0.0, "d_sample_source must be above 0");
  p.require(g.area_detector > 0.0, "area_detector must be above 0");
  p.require(g.collimator_height >= 0.0, "collimator_height must not be negative");
  p.require(g.collimator_diameter >= 0.0, "collimator_diameter must not be negative");
  // A normal of zero length has no direction: the engine would turn it into NaN.
  p.require(has_length(g.n_sample_orientation), "n_sample_orientation must not be the zero vector");
  p.require(has_length(g.n_detector_orientation), "n_detector_orientation must not be the zero vector");
}

void check_discrete(Problems &p, const qel_energy_discrete &d) {
  p.require(d.energy > 0.0, "energy must be above 0");
  // The single & evaluates both operands, so two negative intensities give two messages; && would
  // stop after the first.
  const bool both_not_negative = p.require(d.horizontal_intensity >= 0.0, "horizontal_intensity must not be negative") &
                                 p.require(d.vertical_intensity >= 0.0, "vertical_intensity must not be negative");
  // The sum is tested only when both parts are valid, which avoids a further message caused by a
  // negative value already reported.
  if (both_not_negative)
    p.require(d.horizontal_intensity + d.vertical_intensity > 0.0, "the sum of the intensities must be above 0");
  p.require(d.sigma_x >= 0.0, "sigma_x must not be negative");
  p.require(d.sigma_y >= 0.0, "sigma_y must not be negative");
  const bool known_type = p.require(
      d.distribution_type >= QEL_DISCRETE_MONOCHROMATIC && d.distribution_type <= QEL_DISCRETE_LORENTZIAN,
      "distribution_type %i must be 0, 1 or 2", d.distribution_type);
  // A monochromatic line has no width, so its scale_parameter is not looked at. An unknown type
  // has been reported above and is not judged further.
  if (known_type && d.distribution_type != QEL_DISCRETE_MONOCHROMATIC)
    p.require(d.scale_parameter > 0.0, "scale_parameter must be above 0 for a broadened line");
}

// A single point may have a total intensity of 0; check_excitation looks at neighbouring points
// together.
void check_continuous(Problems &p, const qel_energy_continuous &c) {
  p.require(c.energy >= 0.0, "energy must not be negative");
  p.require(c.horizontal_intensity >= 0.0, "horizontal_intensity must not be negative");
  p.require(c.vertical_intensity >= 0.0, "vertical_intensity must not be negative");
  p.require(c.sigma_x >= 0.0, "sigma_x must not be negative");
  p.require(c.sigma_y >= 0.0, "sigma_y must not be negative");
}

void check_excitation(Problems &p, const qel_excitation &e) {
  p.place("excitation");
  p.require(e.n_discrete > 0 || e.n_continuous >= 2,
            "must hold a discrete line or at least two continuous points");
  // This catches a single point that the rule above lets through because a discrete line is
  // present. Without a discrete line, both rules report it.
  p.require(e.n_continuous != 1, "a continuous spectrum needs at least two points, not one");
  for (int i = 0; i < e.n_discrete; i++) {
    p.place(numbered("excitation", "discrete line", i));
    check_discrete(p, e.discrete[i]);
  }
  for (int i = 0; i < e.n_continuous; i++) {
    p.place(numbered("excitation", "continuous point", i));
    check_continuous(p, e.continuous[i]);
  }
  // Neighbouring points are compared in pairs: totals of 0, 5, 0 pass, while 5, 0, 0 fail at the
  // third point.
  for (int i = 1; i < e.n_continuous; i++) {
    const double previous = e.continuous[i - 1].horizontal_intensity + e.continuous[i - 1].vertical_intensity;
    const double current = e.continuous[i].horizontal_intensity + e.continuous[i].vertical_intensity;
    p.place(numbered("excitation", "continuous point", i));
    // The zero-based i is the one-based number of the previous point: at i = 2 the text is placed
    // at point 3 and names point 2.
    p.require(previous != 0.0 || current != 0.0, "it and point %i must not both have a total intensity of 0", i);
  }
}

void check_absorbers(Problems &p, const qel_absorbers &a) {
  check_layers(p, "absorbers", "excitation path layer", a.exc_layers, a.n_exc_layers);
  check_layers(p, "absorbers", "detector path layer", a.det_layers, a.n_det_layers);
}

void check_detector(Problems &p, const qel_detector &d) {
  p.place("detector");
  p.require(d.live_time > 0.0, "live_time must be above 0");
  p.require(d.pulse_width > 0.0, "pulse_width must be above 0");
  p.require(d.gain > 0.0, "gain must be above 0");
  p.require(d.fano > 0.0, "fano must be above 0");
  p.require(d.noise > 0.0, "noise must be above 0");
  p.require(d.nchannels >= 10, "nchannels %i must be at least 10", d.nchannels);
  // The layer checks run last because they move the place to single crystal layers; a detector
  // rule added after them would be reported under the wrong item.
  if (!p.require(d.n_crystal_layers >= 1, "the crystal must hold at least one layer")) return;
  check_layers(p, "detector", "crystal layer", d.crystal_layers, d.n_crystal_layers);
}

// Every section is examined; the result holds the flags of those that
// break a rule.
int check_input(const qel_input &input, std::vector<std::string> *texts) {
  using Check = void (*)(Problems &, const qel_input &);
  // The lambdas capture nothing, so they convert to plain function pointers. The table order is
  // also the order of the messages.
  const std::pair<int, Check> sections[] = {
      {QEL_SECTION_GENERAL, [](Problems &p, const qel_input &in) { check_general(p, *in.general); }},
      {QEL_SECTION_COMPOSITION, [](Problems &p, const qel_input &in) { check_composition(p, *in.composition); }},
      {QEL_SECTION_GEOMETRY, [](Problems &p, const qel_input &in) { check_geometry(p, *in.geometry); }},
      {QEL_SECTION_EXCITATION, [](Problems &p, const qel_input &in) { check_excitation(p, *in.excitation); }},
      {QEL_SECTION_ABSORBERS, [](Problems &p, const qel_input &in) { check_absorbers(p, *in.absorbers); }},
      {QEL_SECTION_DETECTOR, [](Problems &p, const qel_input &in) { check_detector(p, *in.detector); }},
  };
  int flags = 0;
  for (const auto &[flag, check] : sections) {
    // A fresh object per section keeps found() from carrying over to the next flag, while the
    // texts gather in the common list.
    Problems problems(texts);
    check(problems, input);
    if (problems.found()) flags |= flag;
  }
  return flags;
}

// Relative difference against the magnitude of the first value; 0 against 0
// is equal, 0 against anything else differs.
bool differ_relative(double a, double b) {
  // Zero over zero gives NaN, which the next line treats as equal; any other difference over zero
  // gives infinity, which exceeds the tolerance. The divisor is the first value, so the two
  // arguments are not strictly interchangeable.
  const double quotient = std::fabs(a - b) / std::fabs(a);
  if (std::isnan(quotient)) return false;
  return quotient > tolerance;
}

// Suits values that may be 0, but is stricter for large ones: 100 and 100 + 1e-9 differ here,
// while their relative difference of about 1e-11 counts as equal.
bool differ_absolute(double a, double b) { return std::fabs(a - b) > tolerance; }

// Equal counts are established before any element is read, so one index is valid for both sides.
// Position matters: the same elements in another order count as a difference.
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
  // Any count of 0 or less means empty, so 0 and -1 are equal here, whereas layers_differ would
  // tell them apart.
  if (na <= 0) return nb > 0;
  return layers_differ(a, na, b, nb);
}

// Needs a vector of nonzero length, since it divides by the norm.
void unit_vector(const double v[3], double out[3]) {
  const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; i++) out[i] = v[i] / norm;
}

// Compares directions and not lengths: (0, 0, 1) and (0, 0, 2) are equal.
bool directions_differ(const double a[3], const double b[3]) {
  double ua[3], ub[3];
  unit_vector(a, ua);
  unit_vector(b, ub);
  for (int i = 0; i < 3; i++)
    if (differ_absolute(ua[i], ub[i])) return true;
  return false;
}

// g_strcmp0 accepts NULL strings, and two of them compare as equal.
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
  // These lengths may be 0, where a relative test would report even a rounding difference such as
  // 0 against 1e-15.
  return differ_absolute(a.collimator_height, b.collimator_height) ||
         differ_absolute(a.collimator_diameter, b.collimator_diameter) ||
         differ_absolute(a.d_source_slit, b.d_source_slit) || differ_absolute(a.slit_size_x, b.slit_size_x) ||
         differ_absolute(a.slit_size_y, b.slit_size_y);
}

// One template serves discrete lines and continuous points, which share these field names; the
// fields that only a discrete line has are compared by the caller.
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
      // The scale is ignored for monochromatic lines, as in check_discrete, so a leftover value
      // there makes no difference.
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

// Returns 0 when no rule is broken, otherwise the flags of the sections at fault.
int qel_validate_input(qel_input *input) { return check_input(*input, nullptr); }

// Returns one line of text per broken rule, or NULL when there is none. The string is a GLib
// allocation that the caller must free.
char *qel_validate_input_messages(qel_input *input) {
  std::vector<std::string> texts;
  check_input(*input, &texts);
  if (texts.empty()) return nullptr;
  std::string joined;
  for (const std::string &text : texts) joined += text + "\n";
  return g_strdup(joined.c_str());
}

// A result of 0 means equal within the tolerance. Relative differences are measured against A.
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
