/*
 * Flattens an input record into rows that name their parent by index, each with its display text,
 * XPath and scanning flags. One builder is passed through a function per section, and the order of
 * those calls is the display order. Layers in the composition, the absorbers and the detector
 * crystal share one routine. The selection rule at the end works on facts about the chosen rows,
 * not on the tree itself.
 */
#include "parameter_tree.h"

#include <glib.h>

#include "qel_pht.h"

namespace qelvox_gui {

namespace {

// The values pass through C varargs unchecked, so each must fit its conversion: a std::string goes
// in as c_str(), and a long is needed for "%li". The text comes from GLib and is released with
// g_free after the copy.
std::string format(const char *pattern, auto... values) {
  gchar *text = g_strdup_printf(pattern, values...);
  std::string result = text;
  g_free(text);
  return result;
}

std::string number(double value) {
  // "%g" with a point whatever the locale.
  char buffer[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(buffer, sizeof buffer, "%g", value);
  return buffer;
}

// The symbol is freed after it has been copied into result; freeing it earlier would leave nothing
// to copy.
std::string symbol_of(int Z) {
  char *symbol = pht::AtomicNumberToSymbol(Z);
  std::string result = symbol ? symbol : std::to_string(Z);
  if (symbol) pht::phtFree(symbol);
  return result;
}

// Collects rows in one vector. A parent is referred to by index because indices stay valid as the
// vector grows, where pointers to rows would not.
class TreeBuilder {
 public:
  int group(int parent, const std::string &label, const std::string &xpath) {
    return add(parent, label, "", false, xpath, 0);
  }
  // Returns the new row's index, which is what children pass as parent; a parent therefore has to
  // be added before its children.
  int add(int parent, const std::string &label, const std::string &value, bool selectable, const std::string &xpath,
          int allowed) {
    rows_.push_back({parent, label, value, selectable, xpath, allowed});
    return static_cast<int>(rows_.size()) - 1;
  }

  void layers(int parent, const char *label, const std::string &list_xpath, const qel_layer *layers, int n) {
    for (int i = 0; i < n; ++i) {
      const qel_layer &layer = layers[i];
      // XPath positions start at 1 and the loop at 0. The second layer's third element under
      // /qelvox/composition gets /qelvox/composition/layer[2]/element[3].
      const std::string xpath = format("%s/layer[%i]", list_xpath.c_str(), i + 1);
      int row = group(parent, format("%s %i", label, i + 1), xpath);
      // Each element is one child of the layer row, with its two values a level deeper. Together
      // with density and thickness a layer row has n_elements + 2 children, a count that
      // judge_parameter_selection relies on.
      for (int j = 0; j < layer.n_elements; ++j) {
        const std::string element_xpath = format("%s/element[%i]", xpath.c_str(), j + 1);
        int element = group(row, "element", element_xpath);
        add(element, "atomic_number", symbol_of(layer.Z[j]), false, element_xpath + "/atomic_number", 0);
        // The text is in percent, so a stored 0.25 shows as 25. In a layer of one element the row
        // cannot be selected, as no other fraction could take up a change.
        add(element, "weight_fraction", number(layer.weight[j] * 100.0), layer.n_elements > 1,
            element_xpath + "/weight_fraction", PARAMETER_DOUBLE | PARAMETER_WEIGHT_FRACTION);
      }
      add(row, "density", number(layer.density), true, xpath + "/density",
          PARAMETER_DOUBLE | PARAMETER_STRICT_POSITIVE);
      add(row, "thickness", number(layer.thickness), true, xpath + "/thickness",
          PARAMETER_DOUBLE | PARAMETER_STRICT_POSITIVE);
    }
  }

  // Moves the rows out of the builder, so it comes last.
  std::vector<ParameterRow> take() { return std::move(rows_); }

 private:
  std::vector<ParameterRow> rows_;
};

// The two sets share just the double bit, 1 | 8 = 9 and 1 | 16 = 17, so a test for one sign flag
// does not match rows that carry the other.
constexpr int strictly_positive = PARAMETER_DOUBLE | PARAMETER_STRICT_POSITIVE;
constexpr int positive = PARAMETER_DOUBLE | PARAMETER_POSITIVE;

// None of these rows can be selected, yet the three counts carry allowed flags: whether a row may
// be scanned is told by selectable, not by allowed.
void general_rows(TreeBuilder &tree, const qel_general &general) {
  int top = tree.group(-1, "general", "/qelvox/general");
  // A std::string must not be built from a null pointer, so a missing text becomes an empty one.
  tree.add(top, "outputfile", general.outputfile ? general.outputfile : "", false, "/qelvox/general/outputfile", 0);
  // The cast makes the argument fit "%li" whatever integer type the field has.
  tree.add(top, "n_photons_interval", format("%li", static_cast<long>(general.n_photons_interval)), false,
           "/qelvox/general/n_photons_interval", PARAMETER_LONG | PARAMETER_STRICT_POSITIVE);
  tree.add(top, "n_photons_line", format("%li", static_cast<long>(general.n_photons_line)), false,
           "/qelvox/general/n_photons_line", PARAMETER_LONG | PARAMETER_STRICT_POSITIVE);
  tree.add(top, "n_interactions_trajectory", format("%i", general.n_interactions_trajectory), false,
           "/qelvox/general/n_interactions_trajectory", PARAMETER_INT | PARAMETER_STRICT_POSITIVE);
  tree.add(top, "comments", general.comments ? general.comments : "", false, "/qelvox/general/comments", 0);
}

void geometry_rows(TreeBuilder &tree, const qel_geometry &g) {
  int top = tree.group(-1, "geometry", "/qelvox/geometry");
  const std::string base = "/qelvox/geometry/";
  tree.add(top, "d_sample_source", number(g.d_sample_source), false, base + "d_sample_source", 0);
  const std::pair<const char *, const double *> vectors[] = {{"n_sample_orientation", g.n_sample_orientation},
                                                             {"p_detector_window", g.p_detector_window},
                                                             {"n_detector_orientation", g.n_detector_orientation}};
  for (const auto &[name, vector] : vectors)
    for (int k = 0; k < 3; ++k) {
      const char *axis[] = {"x", "y", "z"};
      // The axis is joined with an underscore in the label but is a child element in the path:
      // n_sample_orientation_x has the path n_sample_orientation/x.
      tree.add(top, std::string(name) + "_" + axis[k], number(vector[k]), true, base + name + "/" + axis[k],
               PARAMETER_DOUBLE);
    }
  tree.add(top, "area_detector", number(g.area_detector), true, base + "area_detector", strictly_positive);
  // Both sizes must be above 0 before either row can be selected; a height of 5 with a diameter of
  // 0 locks both.
  const bool collimator = g.collimator_height > 0.0 && g.collimator_diameter > 0.0;
  tree.add(top, "collimator_height", number(g.collimator_height), collimator, base + "collimator_height", positive);
  tree.add(top, "collimator_diameter", number(g.collimator_diameter), collimator, base + "collimator_diameter",
           positive);
  tree.add(top, "d_source_slit", number(g.d_source_slit), true, base + "d_source_slit", strictly_positive);
  // The two slit sizes are written inside one slit_size element.
  tree.add(top, "slit_size_x", number(g.slit_size_x), true, base + "slit_size/slit_size_x", strictly_positive);
  tree.add(top, "slit_size_y", number(g.slit_size_y), true, base + "slit_size/slit_size_y", strictly_positive);
}

// Any type other than the two named ones counts as monochromatic. has_scale in excitation_rows
// tests for the same two, so a new type with a scale has to be added in both places.
const char *distribution_label(int type) {
  switch (type) {
    case QEL_DISCRETE_GAUSSIAN:
      return "gaussian";
    case QEL_DISCRETE_LORENTZIAN:
      return "lorentzian";
    default:
      return "monochromatic";
  }
}

void excitation_rows(TreeBuilder &tree, const qel_excitation &e) {
  int top = tree.group(-1, "excitation", "/qelvox/excitation");
  for (int i = 0; i < e.n_discrete; ++i) {
    const qel_energy_discrete &line = e.discrete[i];
    const std::string xpath = format("/qelvox/excitation/discrete[%i]", i + 1);
    int row = tree.group(top, format("discrete %i", i + 1), xpath);
    // The energy can be scanned when there is a single discrete line; with two or more, each
    // line's energy is fixed while its intensities stay selectable.
    tree.add(row, "energy", number(line.energy), e.n_discrete == 1, xpath + "/energy", strictly_positive);
    tree.add(row, "horizontal_intensity", number(line.horizontal_intensity), true, xpath + "/horizontal_intensity",
             positive);
    tree.add(row, "vertical_intensity", number(line.vertical_intensity), true, xpath + "/vertical_intensity", positive);
    tree.add(row, "sigma_x", number(line.sigma_x), false, xpath + "/sigma_x", 0);
    tree.add(row, "sigma_y", number(line.sigma_y), false, xpath + "/sigma_y", 0);
    tree.add(row, "sigma_xp", number(line.sigma_xp), false, xpath + "/sigma_xp", 0);
    tree.add(row, "sigma_yp", number(line.sigma_yp), false, xpath + "/sigma_yp", 0);
    // The type is an attribute of the scale parameter, which a
    // monochromatic line does not have: its row then names the line.
    const bool has_scale =
        line.distribution_type == QEL_DISCRETE_GAUSSIAN || line.distribution_type == QEL_DISCRETE_LORENTZIAN;
    tree.add(row, "distribution_type", distribution_label(line.distribution_type), false,
             has_scale ? xpath + "/scale_parameter/@distribution_type" : xpath, 0);
    // Both distributions use the same field and the same XPath; the label alone differs.
    if (has_scale)
      tree.add(row, line.distribution_type == QEL_DISCRETE_GAUSSIAN ? "standard_deviation" : "scale_parameter",
               number(line.scale_parameter), true, xpath + "/scale_parameter", strictly_positive);
  }
  for (int i = 0; i < e.n_continuous; ++i) {
    const qel_energy_continuous &point = e.continuous[i];
    // Positions count per element name, so continuous points start again at 1 after the discrete
    // lines.
    const std::string xpath = format("/qelvox/excitation/continuous[%i]", i + 1);
    int row = tree.group(top, format("continuous %i", i + 1), xpath);
    // Unlike a lone discrete line, a continuous point never offers its energy for scanning.
    tree.add(row, "energy", number(point.energy), false, xpath + "/energy", 0);
    tree.add(row, "horizontal_intensity", number(point.horizontal_intensity), true, xpath + "/horizontal_intensity",
             positive);
    tree.add(row, "vertical_intensity", number(point.vertical_intensity), true, xpath + "/vertical_intensity",
             positive);
    tree.add(row, "sigma_x", number(point.sigma_x), false, xpath + "/sigma_x", 0);
    tree.add(row, "sigma_y", number(point.sigma_y), false, xpath + "/sigma_y", 0);
    tree.add(row, "sigma_xp", number(point.sigma_xp), false, xpath + "/sigma_xp", 0);
    tree.add(row, "sigma_yp", number(point.sigma_yp), false, xpath + "/sigma_yp", 0);
  }
}

// An unlisted type gives an empty text rather than a default name.
const char *detector_label(int type) {
  switch (type) {
    case 0:
      return "SiLi";
    case 1:
      return "Ge";
    case 2:
      return "Si Drift Detector";
    default:
      return "";
  }
}

void detector_rows(TreeBuilder &tree, const qel_detector &d) {
  int top = tree.group(-1, "detector", "/qelvox/detector");
  const std::string base = "/qelvox/detector/";
  tree.add(top, "detector_type", detector_label(d.detector_type), false, base + "detector_type", 0);
  tree.add(top, "live_time", number(d.live_time), true, base + "live_time", strictly_positive);
  tree.add(top, "pulse_width", number(d.pulse_width), true, base + "pulse_width", positive);
  tree.add(top, "nchannels", format("%i", d.nchannels), false, base + "nchannels", 0);
  tree.add(top, "gain", number(d.gain), true, base + "gain", strictly_positive);
  // Carries the bare double flag, without the sign flag that gain, fano and noise have.
  tree.add(top, "zero", number(d.zero), true, base + "zero", PARAMETER_DOUBLE);
  tree.add(top, "fano", number(d.fano), true, base + "fano", strictly_positive);
  tree.add(top, "noise", number(d.noise), true, base + "noise", strictly_positive);
  tree.layers(top, "Crystal Layer", "/qelvox/detector/crystal", d.crystal_layers, d.n_crystal_layers);
}

}  // namespace

// Every sub-record is dereferenced without a test, so general, composition, geometry, excitation,
// absorbers and detector must all be set.
std::vector<ParameterRow> parameter_tree_rows(const qel_input &input) {
  TreeBuilder tree;
  general_rows(tree, *input.general);
  int composition = tree.group(-1, "composition", "/qelvox/composition");
  // Composition layers lie directly below their section, while the absorber lists each have a path
  // element in between, as in /qelvox/absorbers/excitation_path/layer[1].
  tree.layers(composition, "Layer", "/qelvox/composition", input.composition->layers, input.composition->n_layers);
  tree.add(composition, "reference_layer", format("%i", input.composition->reference_layer), false,
           "/qelvox/composition/reference_layer", 0);
  geometry_rows(tree, *input.geometry);
  excitation_rows(tree, *input.excitation);
  int absorbers = tree.group(-1, "absorbers", "/qelvox/absorbers");
  tree.layers(absorbers, "Excitation Layer", "/qelvox/absorbers/excitation_path", input.absorbers->exc_layers,
              input.absorbers->n_exc_layers);
  tree.layers(absorbers, "Detector Layer", "/qelvox/absorbers/detector_path", input.absorbers->det_layers,
              input.absorbers->n_det_layers);
  detector_rows(tree, *input.detector);
  return tree.take();
}

SelectionVerdict judge_parameter_selection(const std::vector<SelectedParameter> &rows) {
  if (rows.empty()) return SelectionVerdict::refuse;
  // The count is tested before the rows themselves, so three rows give too_many_rows even if none
  // of them is selectable.
  if (rows.size() > 2) return SelectionVerdict::too_many_rows;
  if (rows.size() == 1) return rows[0].selectable ? SelectionVerdict::accept : SelectionVerdict::refuse;
  const SelectedParameter &a = rows[0], &b = rows[1];
  if (!a.selectable || !b.selectable) return SelectionVerdict::refuse;
  // Two elements make 2 + 2 = 4 children and are refused, three make 5 and pass. Two fractions
  // from different layers are accepted, and an empty layer path never counts as the same layer.
  const bool both_fractions = (a.allowed & PARAMETER_WEIGHT_FRACTION) && (b.allowed & PARAMETER_WEIGHT_FRACTION);
  // Element rows plus density and thickness: more than four children
  // means at least three elements, so one more fraction can absorb the
  // changes of the two scanned ones.
  if (both_fractions && !a.layer.empty() && a.layer == b.layer && a.layer_children <= 4)
    return SelectionVerdict::same_layer_too_few;
  return SelectionVerdict::accept;
}

}  // namespace qelvox_gui
