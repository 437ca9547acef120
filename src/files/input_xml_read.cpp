// Reading input files and the input embedded in output and archive files.

#include <glib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data_model/records_alloc.h"
#include "files/input_data.h"
#include "files/input_names.h"
#include "files/xml_support.h"
#include "qel_xml.h"

namespace qel::files {

namespace {

// The input as the reader gathers it: plain C++ values that free
// themselves when a read fails half-way, turned into the C record only
// once every section has been read.
struct LayerData {
  // read_layer leaves the pairs in ascending atomic number. Two entries with the same number both
  // stay, in file order, and negligible weights are never stored.
  std::vector<std::pair<int, double>> elements;  // atomic number, mass fraction 0..1
  double density = 0.0;
  double thickness = 0.0;
};

// The optional members are filled by their section readers, and store_input dereferences them
// without a check. That holds because read_input_sections returns true only after all six sections
// were seen. The plain members belong to the same sections and may stay empty, as det_layers does
// when there is no detector path.
struct InputData {
  std::optional<qel_general> general;  // strings kept apart below
  std::string outputfile;
  std::string comments;
  std::optional<std::vector<LayerData>> layers;
  int reference_layer = 0;
  std::optional<qel_geometry> geometry;
  std::optional<std::vector<qel_energy_discrete>> discrete;
  std::vector<qel_energy_continuous> continuous;
  std::optional<std::vector<LayerData>> exc_layers;
  std::vector<LayerData> det_layers;
  std::optional<qel_detector> detector;  // crystal layers kept apart below
  std::vector<LayerData> crystal_layers;
};

constexpr double energy_tolerance = 1e-9;  // keV: closer energies are one
constexpr double max_energy = 200.0;       // keV

// The constant false lets a reader report and give up in one statement. Readers that return an
// optional drop it with the comma operator and return nullopt instead.
bool read_error(const char *what) {
  std::fprintf(stderr, "error reading in %s of xml file\n", what);
  return false;
}

// The message is printed only for an empty value, because || stops at the first true operand.
// Callers chain these calls, so a section lacking several values reports just the first one in the
// chain.
template <typename T>
bool need(const std::optional<T> &value, const char *what) {
  return value.has_value() || read_error(what);
}

// The int limits go to element_long, so the cast below cannot change the value on platforms where
// long is wider than int.
std::optional<int> element_int(xmlNode *node) {
  auto value = element_long(node, INT_MIN, INT_MAX);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// Values gather in locals and reach data only at the end, once all of them were found. The version
// is an attribute of the section itself, the others are child elements.
bool read_general(xmlNode *section, InputData &data) {
  auto version = attribute_double(section, "version");
  if (!version) return read_error("version");
  qel_general general{};
  general.version = static_cast<float>(*version);
  std::optional<std::string> outputfile, comments;
  std::optional<long> n_interval, n_line, n_interactions;
  // Children may come in any order. A name that matches nothing is passed over, and a repeated
  // element replaces the value read before it.
  for (xmlNode *child = first_element(section->children); child != nullptr; child = next_element(child)) {
    if (is_element(child, "outputfile")) {
      // The text is taken as it is, so an empty element counts as present. The writer relies on
      // this when it writes a null string as an empty element.
      outputfile = node_text(child);
    } else if (is_element(child, "comments")) {
      comments = node_text(child);
    } else if (is_element(child, "n_photons_interval")) {
      if (!(n_interval = element_long(child, INT32_MIN, INT32_MAX))) return read_error("n_photons_interval");
    } else if (is_element(child, "n_photons_line")) {
      if (!(n_line = element_long(child, INT32_MIN, INT32_MAX))) return read_error("n_photons_line");
    } else if (is_element(child, "n_interactions_trajectory")) {
      if (!(n_interactions = element_long(child, INT_MIN, INT_MAX))) return read_error("n_interactions_trajectory");
    }
  }
  if (!need(outputfile, "outputfile") || !need(n_interval, "n_photons_interval") ||
      !need(n_line, "n_photons_line") || !need(n_interactions, "n_interactions_trajectory") ||
      !need(comments, "comments"))
    return false;
  general.n_photons_interval = static_cast<int32_t>(*n_interval);
  general.n_photons_line = static_cast<int32_t>(*n_line);
  general.n_interactions_trajectory = static_cast<int>(*n_interactions);
  // The two string pointers in general are still null here. store_input copies the struct first
  // and sets the pointers afterwards.
  data.general = general;
  data.outputfile = std::move(*outputfile);
  data.comments = std::move(*comments);
  return true;
}

// Density and thickness are required, while a layer without any element is accepted and gives an
// empty list. nullopt means that a message has been printed.
std::optional<LayerData> read_layer(xmlNode *layer) {
  LayerData data;
  std::optional<double> density, thickness;
  for (xmlNode *child = first_element(layer->children); child != nullptr; child = next_element(child)) {
    if (is_element(child, "element")) {
      // Both values are declared anew for each element, so an entry that lacks its weight cannot
      // silently take over the weight of the entry before it.
      std::optional<int> Z;
      std::optional<double> weight;
      for (xmlNode *item = first_element(child->children); item != nullptr; item = next_element(item)) {
        if (is_element(item, "atomic_number")) {
          // The comma operator prints the message, discards the false and makes nullopt the
          // returned value.
          if (!(Z = element_int(item))) return read_error("atomic_number"), std::nullopt;
        } else if (is_element(item, "weight_fraction")) {
          if (!(weight = element_double(item))) return read_error("weight_fraction"), std::nullopt;
        }
      }
      if (!need(Z, "atomic_number") || !need(weight, "weight_fraction")) return std::nullopt;
      // Fractions are written in percent; vanishing ones are no element.
      if (std::fabs(*weight) >= negligible_weight) data.elements.emplace_back(*Z, *weight / 100.0);
    } else if (is_element(child, "density")) {
      if (!(density = element_double(child))) return read_error("density"), std::nullopt;
    } else if (is_element(child, "thickness")) {
      if (!(thickness = element_double(child))) return read_error("thickness"), std::nullopt;
    }
  }
  if (!need(density, "density") || !need(thickness, "thickness")) return std::nullopt;
  data.density = *density;
  data.thickness = *thickness;
  // Sorting by atomic number makes the order in the file irrelevant: 26, 8, 14 becomes 8, 14, 26.
  // The pair moves as a whole, so the mass fractions stay with their elements.
  std::stable_sort(data.elements.begin(), data.elements.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  return data;
}

// All layer children of node, appended to layers.
bool read_layers(xmlNode *node, std::vector<LayerData> &layers) {
  // Because layers are appended, two excitation_path elements in one section end up as a single
  // list in file order. On failure the layers read so far stay in the vector, which the callers
  // then discard.
  for (xmlNode *child = first_element(node->children); child != nullptr; child = next_element(child)) {
    if (!is_element(child, "layer")) continue;
    auto layer = read_layer(child);
    if (!layer) return false;
    layers.push_back(std::move(*layer));
  }
  return true;
}

// A composition always ends up with at least one layer: the reference is required, and it is only
// accepted when it points at a layer already read.
bool read_composition(xmlNode *section, InputData &data) {
  std::vector<LayerData> layers;
  std::optional<int> reference;
  for (xmlNode *child = first_element(section->children); child != nullptr; child = next_element(child)) {
    if (is_element(child, "layer")) {
      auto layer = read_layer(child);
      if (!layer) return false;
      layers.push_back(std::move(*layer));
    } else if (is_element(child, "reference_layer")) {
      if (!(reference = element_int(child))) return read_error("reference_layer");
      // The reference counts from one and is checked against the layers read so far, so it has to
      // follow the layer it names. After three layers 1 to 3 pass, while 0 and 4 are refused.
      // write_composition keeps this order by writing the layers first.
      if (*reference < 1 || *reference > static_cast<int>(layers.size())) {
        std::fprintf(stderr, "invalid reference_layer value detected\n");
        return false;
      }
    }
  }
  if (!need(reference, "reference_layer")) return false;
  data.layers = std::move(layers);
  data.reference_layer = *reference;
  return true;
}

// Fills the caller's array as the components turn up, in any order. On failure the array may be
// partly overwritten, which does no harm to read_geometry since it drops its local geometry then.
bool read_vector(xmlNode *node, const char *name, double vector[3]) {
  bool seen[3] = {false, false, false};
  for (xmlNode *child = first_element(node->children); child != nullptr; child = next_element(child)) {
    for (int i = 0; i < 3; i++) {
      if (!is_element(child, vector_components[i])) continue;
      auto value = element_double(child);
      if (!value) {
        std::fprintf(stderr, "error reading in %s %s of xml file\n", name, vector_components[i]);
        return false;
      }
      vector[i] = *value;
      seen[i] = true;
    }
  }
  // A component left out would otherwise keep the zero of the caller's struct and pass for a real
  // coordinate.
  for (int i = 0; i < 3; i++) {
    if (!seen[i]) {
      std::fprintf(stderr, "error reading in %s %s of xml file\n", name, vector_components[i]);
      return false;
    }
  }
  return true;
}

bool read_geometry(xmlNode *section, InputData &data) {
  // The tables below hold pointers into this local, so matching a name is enough to store its
  // value. It is copied to data only when nothing is missing.
  qel_geometry geometry{};
  struct Scalar {
    const char *name;
    double *target;
    bool seen;
  } scalars[] = {
      {"d_sample_source", &geometry.d_sample_source, false},
      {"area_detector", &geometry.area_detector, false},
      {"collimator_height", &geometry.collimator_height, false},
      {"collimator_diameter", &geometry.collimator_diameter, false},
      {"d_source_slit", &geometry.d_source_slit, false},
  };
  // The array members decay to pointers to their first component, which is what read_vector fills.
  struct Vector {
    const char *name;
    double *target;
    bool seen;
  } vectors[] = {
      {"n_sample_orientation", geometry.n_sample_orientation, false},
      {"p_detector_window", geometry.p_detector_window, false},
      {"n_detector_orientation", geometry.n_detector_orientation, false},
  };
  // The slit sizes sit one level deeper than the other scalars, so they are gathered apart from
  // the table. slit_seen tells a missing slit_size from one that lacks a child, and the message
  // names whichever applies.
  std::optional<double> slit_x, slit_y;
  bool slit_seen = false;
  for (xmlNode *child = first_element(section->children); child != nullptr; child = next_element(child)) {
    for (auto &scalar : scalars) {
      if (!is_element(child, scalar.name)) continue;
      auto value = element_double(child);
      if (!value) return read_error(scalar.name);
      *scalar.target = *value;
      scalar.seen = true;
    }
    for (auto &vector : vectors) {
      if (!is_element(child, vector.name)) continue;
      if (!read_vector(child, vector.name, vector.target)) return false;
      vector.seen = true;
    }
    if (is_element(child, "slit_size")) {
      slit_seen = true;
      for (xmlNode *item = first_element(child->children); item != nullptr; item = next_element(item)) {
        if (is_element(item, "slit_size_x")) {
          if (!(slit_x = element_double(item))) return read_error("slit_size_x");
        } else if (is_element(item, "slit_size_y")) {
          if (!(slit_y = element_double(item))) return read_error("slit_size_y");
        }
      }
    }
  }
  // Missing values are looked for in table order, not file order, and the first one found ends the
  // read. With both area_detector and d_source_slit absent, the message names area_detector.
  for (const auto &scalar : scalars)
    if (!scalar.seen) return read_error(scalar.name);
  for (const auto &vector : vectors)
    if (!vector.seen) return read_error(vector.name);
  if (!slit_seen) return read_error("slit_size");
  if (!need(slit_x, "slit_size_x") || !need(slit_y, "slit_size_y")) return false;
  geometry.slit_size_x = *slit_x;
  geometry.slit_size_y = *slit_y;
  data.geometry = geometry;
  return true;
}

// The seven values that discrete lines and continuous points share; kind
// is "discrete" or "continuous", the prefix of the energy and intensity
// messages.
struct SourcePoint {
  double energy = 0, horizontal = 0, vertical = 0, sigma_x = 0, sigma_xp = 0, sigma_y = 0, sigma_yp = 0;
  int distribution_type = QEL_DISCRETE_MONOCHROMATIC;
  double scale_parameter = 0;
};

// Reads the values into point without judging them; ranges and duplicates are left to add_discrete
// and add_continuous. The seven fields of the table are required, the scale parameter is not.
bool read_source_point(xmlNode *node, const char *kind, bool discrete, SourcePoint &point) {
  struct Field {
    const char *name;
    bool prefixed;
    double *target;
    bool seen;
  } fields[] = {
      {"energy", true, &point.energy, false},
      {"horizontal_intensity", true, &point.horizontal, false},
      {"vertical_intensity", true, &point.vertical, false},
      {"sigma_x", false, &point.sigma_x, false},
      {"sigma_xp", false, &point.sigma_xp, false},
      {"sigma_y", false, &point.sigma_y, false},
      {"sigma_yp", false, &point.sigma_yp, false},
  };
  // Intensity and energy messages carry the kind, as in "discrete energy", while the sigmas are
  // named alone. Keep both forms when adding a field by setting prefixed to match.
  auto fail = [kind](const Field &field) {
    if (field.prefixed)
      std::fprintf(stderr, "error reading in %s %s of xml file\n", kind, field.name);
    else
      std::fprintf(stderr, "error reading in %s of xml file\n", field.name);
    return false;
  };
  for (xmlNode *child = first_element(node->children); child != nullptr; child = next_element(child)) {
    for (auto &field : fields) {
      if (!is_element(child, field.name)) continue;
      auto value = element_double(child);
      if (!value) return fail(field);
      *field.target = *value;
      field.seen = true;
    }
    // In a continuous point this element is passed over like an unknown one. In a discrete line
    // its absence leaves the point monochromatic with a scale of zero.
    if (discrete && is_element(child, "scale_parameter")) {
      auto type = attribute(child, "distribution_type");
      if (!type) return read_error("distribution_type");
      // Only the names in distribution_names select a shape. Any other text leaves the line
      // monochromatic, and the element's number is then not read at all. Type and scale are set
      // together, so a shape never comes without its own scale.
      if (auto shape = distribution_type(*type)) {
        auto value = element_double(child);
        if (!value) return read_error("scale_parameter");
        point.distribution_type = *shape;
        point.scale_parameter = *value;
      }
    }
  }
  for (const auto &field : fields)
    if (!field.seen) return fail(field);
  return true;
}

// The comparison is absolute: 10.0 and 10.0000000005 keV count as one energy, 10.0 and 10.00001 as
// two.
bool same_energy(double a, double b) { return std::fabs(a - b) <= energy_tolerance; }

// Lines with the same energy are merged by adding their intensities. A line of 1.0 horizontal and
// 2.0 vertical met by one of 0.5 and 0.5 becomes 1.5 and 2.5.
bool add_discrete(const SourcePoint &point, std::vector<qel_energy_discrete> &lines) {
  auto existing = std::find_if(lines.begin(), lines.end(),
                               [&](const qel_energy_discrete &line) { return same_energy(line.energy, point.energy); });
  if (existing != lines.end())
    std::fprintf(stderr, "Warning: Duplicate discrete line energy detected\nAdding to existing discrete line\n");
  // Zero energy is refused and 200 keV itself is allowed. One of the two intensities may be zero
  // but not both. A NaN fails these comparisons and is refused as well.
  bool valid = point.energy > 0.0 && point.energy <= max_energy && point.horizontal >= 0.0 && point.vertical >= 0.0 &&
               point.horizontal + point.vertical > 0.0;
  if (!valid) {
    std::fprintf(stderr, "Error: Invalid discrete energy detected\n");
    return false;
  }
  // Only the intensities are added. Energy, sigmas, distribution type and scale of the line read
  // first stay in force. The iterator is still valid, since nothing was added to the vector after
  // the search.
  if (existing != lines.end()) {
    existing->horizontal_intensity += point.horizontal;
    existing->vertical_intensity += point.vertical;
    return true;
  }
  // The values are given by position, so their order has to follow the fields of
  // qel_energy_discrete.
  lines.push_back({point.energy, point.horizontal, point.vertical, point.sigma_x, point.sigma_xp, point.sigma_y,
                   point.sigma_yp, point.distribution_type, point.scale_parameter});
  return true;
}

// Unlike discrete lines, two continuous points at one energy are an error, since intensity
// densities at the ends of an interval cannot be merged by adding them.
bool add_continuous(const SourcePoint &point, std::vector<qel_energy_continuous> &points) {
  if (std::any_of(points.begin(), points.end(),
                  [&](const qel_energy_continuous &other) { return same_energy(other.energy, point.energy); })) {
    std::fprintf(stderr, "Error: Duplicate continuous energy interval energy detected\n");
    return false;
  }
  // A point may lie at zero energy and may have no intensity at all, so that a spectrum can start
  // or end at zero. read_excitation later refuses two such points in a row. Writing the test as a
  // negated whole also turns away a NaN.
  if (!(point.energy >= 0.0 && point.energy <= max_energy && point.horizontal >= 0.0 && point.vertical >= 0.0)) {
    std::fprintf(stderr, "Error: Invalid continuous interval detected\n");
    return false;
  }
  points.push_back({point.energy, point.horizontal, point.vertical, point.sigma_x, point.sigma_xp, point.sigma_y,
                    point.sigma_yp});
  return true;
}

// Points are added one at a time as they are read, and the rules that concern the whole spectrum
// follow after the loop. data is left alone until all of them hold.
bool read_excitation(xmlNode *section, InputData &data) {
  std::vector<qel_energy_discrete> lines;
  std::vector<qel_energy_continuous> points;
  for (xmlNode *child = first_element(section->children); child != nullptr; child = next_element(child)) {
    // A fresh point for each child keeps the shape and scale of one line from leaking into the
    // next.
    SourcePoint point;
    if (is_element(child, "discrete")) {
      if (!read_source_point(child, "discrete", true, point) || !add_discrete(point, lines)) return false;
    } else if (is_element(child, "continuous")) {
      if (!read_source_point(child, "continuous", false, point) || !add_continuous(point, points)) return false;
    }
  }
  if (lines.empty() && points.empty()) {
    std::fprintf(stderr, "Error: Found no valid discrete or continuous energies in xml file\n");
    return false;
  }
  // Continuous points are the ends of intervals, so a single one spans nothing. Having none is
  // fine as long as there is a discrete line.
  if (points.size() == 1) {
    std::fprintf(stderr, "Error: Found only one continuous interval in xml file\nMust be either none or at least two\n");
    return false;
  }
  // Both lists are handed on in ascending energy, whatever the file order. The check below needs
  // this, as neighbours in the file need not be neighbours in energy.
  std::stable_sort(lines.begin(), lines.end(), [](const auto &a, const auto &b) { return a.energy < b.energy; });
  std::stable_sort(points.begin(), points.end(), [](const auto &a, const auto &b) { return a.energy < b.energy; });
  // Starting at one makes the loop skip an empty list. Intensities are not negative here, so a sum
  // of zero means that both ends are zero: totals of 0, 5, 0 pass, while 0, 0, 5 fail.
  for (std::size_t i = 1; i < points.size(); i++) {
    double total = points[i - 1].horizontal_intensity + points[i - 1].vertical_intensity +
                   points[i].horizontal_intensity + points[i].vertical_intensity;
    if (total == 0.0) {
      std::fprintf(stderr,
                   "Error: Two consecutive continuous intensity densities cannot both have a total intensity of zero\n");
      return false;
    }
  }
  data.discrete = std::move(lines);
  data.continuous = std::move(points);
  return true;
}

// Both paths are optional, and a section without either gives two empty lists, which is how the
// writer expresses having no absorbers.
bool read_absorbers(xmlNode *section, InputData &data) {
  std::vector<LayerData> exc, det;
  for (xmlNode *child = first_element(section->children); child != nullptr; child = next_element(child)) {
    if (is_element(child, "excitation_path")) {
      if (!read_layers(child, exc)) return false;
    } else if (is_element(child, "detector_path")) {
      if (!read_layers(child, det)) return false;
    }
  }
  // exc_layers becomes set even when the list is empty, so store_input can dereference it.
  data.exc_layers = std::move(exc);
  data.det_layers = std::move(det);
  return true;
}

bool read_detector(xmlNode *section, InputData &data) {
  qel_detector detector{};
  // This is the one value of the section with a default: a file without nchannels gets 2048
  // channels, while the other elements are required.
  detector.nchannels = 2048;
  std::vector<LayerData> crystal;
  std::optional<int> type;
  struct Scalar {
    const char *name;
    double *target;
    bool seen;
  } scalars[] = {
      {"live_time", &detector.live_time, false}, {"pulse_width", &detector.pulse_width, false},
      {"gain", &detector.gain, false},           {"zero", &detector.zero, false},
      {"fano", &detector.fano, false},           {"noise", &detector.noise, false},
  };
  // A flag is needed since an empty crystal list has two causes: no crystal element, which is an
  // error, or one without layers, which is accepted.
  bool crystal_seen = false;
  for (xmlNode *child = first_element(section->children); child != nullptr; child = next_element(child)) {
    if (is_element(child, "detector_type")) {
      std::string text = node_text(child);
      // The position in the name table is the detector type itself, so "Ge" gives 1. The match is
      // exact in case and spaces, and the order of the table must stay in step with the type
      // constants.
      auto name = std::find(std::begin(detector_type_names), std::end(detector_type_names), text);
      if (name == std::end(detector_type_names)) {
        std::fprintf(stderr, "Unknown detector type\n");
        return false;
      }
      type = static_cast<int>(name - std::begin(detector_type_names));
    } else if (is_element(child, "nchannels")) {
      auto value = element_int(child);
      if (!value) return read_error("nchannels");
      detector.nchannels = *value;
    } else if (is_element(child, "crystal")) {
      crystal_seen = true;
      if (!read_layers(child, crystal)) return false;
    } else {
      // Names that match none of the scalars fall through this loop without effect.
      for (auto &scalar : scalars) {
        if (!is_element(child, scalar.name)) continue;
        auto value = element_double(child);
        if (!value) return read_error(scalar.name);
        *scalar.target = *value;
        scalar.seen = true;
      }
    }
  }
  if (!need(type, "detector_type")) return false;
  for (const auto &scalar : scalars)
    if (!scalar.seen) return read_error(scalar.name);
  if (!crystal_seen) return read_error("crystal");
  detector.detector_type = *type;
  data.detector = detector;
  data.crystal_layers = std::move(crystal);
  return true;
}

// The returned array belongs to the caller and ends up in the record, which qel_free_input
// releases. An empty list gives nullptr, matched by the zero count that store_input sets beside
// it.
qel_layer *to_c_layers(const std::vector<LayerData> &layers) {
  if (layers.empty()) return nullptr;
  qel_layer *result = records::new_zeroed<qel_layer>(layers.size());
  for (std::size_t i = 0; i < layers.size(); i++) {
    const LayerData &layer = layers[i];
    qel_layer &out = result[i];
    out.n_elements = static_cast<int>(layer.elements.size());
    // A layer without elements keeps the null Z and weight from the zeroed allocation, along with
    // n_elements zero.
    if (!layer.elements.empty()) {
      out.Z = records::new_zeroed<int>(layer.elements.size());
      out.weight = records::new_zeroed<double>(layer.elements.size());
      for (std::size_t j = 0; j < layer.elements.size(); j++) {
        out.Z[j] = layer.elements[j].first;
        out.weight[j] = layer.elements[j].second;
      }
    }
    out.density = layer.density;
    out.thickness = layer.thickness;
  }
  return result;
}

// Reads the six sections among the siblings starting at first; false
// after a message.
bool read_input_sections(xmlNode *first, InputData &data) {
  // Maps section names to readers. The order here decides which missing section is reported first,
  // not the order in which they are read.
  struct Section {
    const char *name;
    bool (*read)(xmlNode *, InputData &);
    bool seen;
  } sections[] = {
      {"general", read_general, false},     {"composition", read_composition, false},
      {"geometry", read_geometry, false},   {"excitation", read_excitation, false},
      {"absorbers", read_absorbers, false}, {"detector", read_detector, false},
  };
  // Sections are read as they come. When one appears twice, the later one replaces the earlier
  // completely, since the readers assign to data and do not append to it.
  for (xmlNode *child = first_element(first); child != nullptr; child = next_element(child)) {
    for (auto &section : sections) {
      if (!is_element(child, section.name)) continue;
      if (!section.read(child, data)) return false;
      section.seen = true;
    }
  }
  for (const auto &section : sections)
    if (!section.seen) return read_error(section.name);
  return true;
}

// Fills the six parts of an input record from complete data.
void store_input(InputData &&data, qel_input *input) {
  // Nothing here reports failure, so the record is complete afterwards. The pointers input held
  // before are overwritten without being freed, so it should come in without parts of its own.
  input->general = records::new_zeroed<qel_general>();
  *input->general = *data.general;
  // The strings are copied because data frees its own when the caller returns.
  input->general->outputfile = g_strdup(data.outputfile.c_str());
  input->general->comments = g_strdup(data.comments.c_str());

  input->composition = records::new_zeroed<qel_composition>();
  input->composition->n_layers = static_cast<int>(data.layers->size());
  input->composition->layers = to_c_layers(*data.layers);
  input->composition->reference_layer = data.reference_layer;

  input->geometry = records::new_zeroed<qel_geometry>();
  *input->geometry = *data.geometry;

  input->excitation = records::new_zeroed<qel_excitation>();
  // Counts are taken from the same vectors as the arrays, which keeps the two in step. Either list
  // of energies may be empty, but not both.
  input->excitation->n_discrete = static_cast<int>(data.discrete->size());
  input->excitation->discrete = records::dup_array(data.discrete->data(), static_cast<long>(data.discrete->size()));
  input->excitation->n_continuous = static_cast<int>(data.continuous.size());
  input->excitation->continuous = records::dup_array(data.continuous.data(), static_cast<long>(data.continuous.size()));

  input->absorbers = records::new_zeroed<qel_absorbers>();
  input->absorbers->n_exc_layers = static_cast<int>(data.exc_layers->size());
  input->absorbers->exc_layers = to_c_layers(*data.exc_layers);
  input->absorbers->n_det_layers = static_cast<int>(data.det_layers.size());
  input->absorbers->det_layers = to_c_layers(data.det_layers);

  input->detector = records::new_zeroed<qel_detector>();
  *input->detector = *data.detector;
  input->detector->n_crystal_layers = static_cast<int>(data.crystal_layers.size());
  input->detector->crystal_layers = to_c_layers(data.crystal_layers);
}

}  // namespace

// Reading and storing are kept apart so that a section failing late, such as detector, cannot
// leave a half-filled record.
bool read_input_parts(xmlNode *first, qel_input *input) {
  InputData data;
  if (!read_input_sections(first, data)) return false;
  store_input(std::move(data), input);
  return true;
}

InputPtr read_input_record(xmlNode *first, bool validate) {
  // qel_free_input needs all six parts, so the record is made only once
  // they are read.
  qel_input parts{};
  // On failure parts still holds nothing that needs freeing. On success its pointers move to the
  // owned record below by plain copy, and parts is not freed, so there is one owner.
  if (!read_input_parts(first, &parts)) return nullptr;
  InputPtr input(records::new_zeroed<qel_input>());
  *input = parts;
  // When a rule is broken, leaving through the return below lets InputPtr free the record just
  // built.
  if (validate && qel_validate_input(input.get()) != 0) {
    // One line per broken rule, each beginning as callers have matched it.
    gchar *messages = qel_validate_input_messages(input.get());
    // A trailing line break gives an empty last piece, which the loop skips: "a\nb\n" prints two
    // lines. A null message is replaced by an empty string, because g_strsplit needs one.
    gchar **lines = g_strsplit(messages != nullptr ? messages : "", "\n", -1);
    for (gchar **line = lines; *line != nullptr; line++)
      if (**line != '\0') std::fprintf(stderr, "Error validating input data: %s\n", *line);
    g_strfreev(lines);
    g_free(messages);
    return nullptr;
  }
  return input;
}

}  // namespace qel::files

using namespace qel::files;

namespace {

// Reads the document's input into a new record; label names it in messages.
int read_input_document(xmlDoc *doc, const char *label, qel_input **input, bool validate) {
  // The sections are the children of the root, hence root->children below. The output pointer is
  // written only on success, and from then on the caller owns the record and frees it with
  // qel_free_input.
  xmlNode *root = document_root(doc, root_input, label);
  if (root == nullptr) return 0;
  InputPtr record = read_input_record(root->children, validate);
  if (record == nullptr) return 0;
  *input = record.release();
  return 1;
}

}  // namespace

extern "C" {

// subroot is the first of the sibling sections, not the element around them. The document is not
// used, and the values are not run through qel_validate_input.
int qel_read_input_xml_body(xmlDocPtr, xmlNodePtr subroot, qel_input *input) {
  check_library_version();
  return input != nullptr && read_input_parts(subroot, input) ? 1 : 0;
}

// Besides the check made while parsing, the values themselves have to pass qel_validate_input
// here.
int qel_read_input_xml(const char *xmlfile, qel_input **input) {
  DocPtr doc = parse_file_validated(xmlfile);
  if (doc == nullptr) return 0;
  return read_input_document(doc.get(), xmlfile, input, true);
}

// The text also serves as the label in messages. The record is not run through qel_validate_input,
// so a caller that needs its rules to hold has to call it.
int qel_read_input_xml_from_string(const char *xmlstring, qel_input **input) {
  if (xmlstring == nullptr) return 0;
  DocPtr doc = parse_memory_validated(xmlstring, std::strlen(xmlstring), xmlstring);
  if (doc == nullptr) return 0;
  return read_input_document(doc.get(), xmlstring, input, false);
}

// Gives back the document as libxml2 writes it out from the parsed tree, so spacing and quoting
// may differ from the file. Nothing is read into a record.
int qel_xmlfile_to_string(const char *xmlfile, char **xmlstring, int *xmlstringlength) {
  DocPtr doc = parse_file_validated(xmlfile);
  if (doc == nullptr) return 0;
  if (document_root(doc.get(), nullptr, xmlfile) == nullptr) return 0;
  xmlChar *text = nullptr;
  int length = 0;
  // libxml2 allocates the buffer, and the caller has to release it with xmlFree. The length does
  // not count the closing zero byte. A null text is the sign that the dump failed.
  xmlDocDumpMemory(doc.get(), &text, &length);
  if (text == nullptr) return 0;
  *xmlstring = reinterpret_cast<char *>(text);
  *xmlstringlength = length;
  return 1;
}

}  // extern "C"
