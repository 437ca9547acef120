// Writing input files, the input's XML text that keys the caches, and the
// input embedded in output and archive files.

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>

#include "files/input_names.h"
#include "files/xml_support.h"
#include "qel_xml.h"

using namespace qel::files;

namespace {

// These build the message passed along with a call, whether or not it is needed, so that a failure
// names the element at which writing stopped.
std::string message_writing(const std::string &name) { return "Error writing " + name + "\n"; }
std::string message_ending(const std::string &name) { return "Error calling xmlTextWriterEndElement for " + name + "\n"; }
constexpr const char *message_start = "Error at xmlTextWriterStartElement\n";
constexpr const char *message_attribute = "Error at xmlTextWriterWriteAttribute\n";

// The bool helpers return false after a failure, which lets the section writers chain them with &&
// and stop at the first one that goes wrong.
bool value(xmlTextWriterPtr w, const char *name, double number) {
  return write_element(w, name, format_g(number), message_writing(name));
}

bool integer(xmlTextWriterPtr w, const char *name, long number) {
  return write_element(w, name, std::to_string(number), message_writing(name));
}

// A null string is written as an empty element instead of being left out, because read_general
// requires both outputfile and comments to be there.
bool text(xmlTextWriterPtr w, const char *name, const char *content) {
  return write_element(w, name, content != nullptr ? content : "", message_writing(name));
}

// Writes the components as x, y and z children, which read_vector looks for. Messages use the
// index instead, as in "p_detector_window[2]" for z.
bool vector(xmlTextWriterPtr w, const char *name, const double components[3]) {
  if (!start_element(w, name, message_start)) return false;
  for (int i = 0; i < 3; i++)
    if (!write_element(w, vector_components[i], format_g(components[i]),
                       message_writing(std::string(name) + "[" + std::to_string(i) + "]")))
      return false;
  return end_element(w, message_ending(name));
}

// The attribute must directly follow the start of its element, since the XML writer takes no
// attribute once content has been written.
bool write_general(xmlTextWriterPtr w, const qel_general &general) {
  return start_element(w, "general", message_start) &&
         write_attribute(w, "version", format_fixed1(general.version), message_attribute) &&
         text(w, "outputfile", general.outputfile) && integer(w, "n_photons_interval", general.n_photons_interval) &&
         integer(w, "n_photons_line", general.n_photons_line) &&
         integer(w, "n_interactions_trajectory", general.n_interactions_trajectory) &&
         text(w, "comments", general.comments) && end_element(w, message_ending("general"));
}

// The layers have to come before reference_layer: read_composition checks the number against the
// layers it has already met.
bool write_composition(xmlTextWriterPtr w, const qel_composition &composition) {
  return start_element(w, "composition", message_start) &&
         qel_write_layer_xml_body(w, composition.layers, composition.n_layers) == 1 &&
         integer(w, "reference_layer", composition.reference_layer) &&
         end_element(w, message_ending("composition"));
}

// The slit sizes are nested in their own slit_size element, which is closed before geometry is.
// The order of the && chain is the order in the file.
bool write_geometry(xmlTextWriterPtr w, const qel_geometry &g) {
  return start_element(w, "geometry", message_start) && value(w, "d_sample_source", g.d_sample_source) &&
         vector(w, "n_sample_orientation", g.n_sample_orientation) &&
         vector(w, "p_detector_window", g.p_detector_window) &&
         vector(w, "n_detector_orientation", g.n_detector_orientation) &&
         value(w, "area_detector", g.area_detector) && value(w, "collimator_height", g.collimator_height) &&
         value(w, "collimator_diameter", g.collimator_diameter) && value(w, "d_source_slit", g.d_source_slit) &&
         start_element(w, "slit_size", message_start) && value(w, "slit_size_x", g.slit_size_x) &&
         value(w, "slit_size_y", g.slit_size_y) && end_element(w, message_ending("slit_size")) &&
         end_element(w, message_ending("geometry"));
}

// A template because discrete lines and continuous points are separate structs whose seven shared
// fields have the same names.
template <typename Point>
bool write_source_values(xmlTextWriterPtr w, const Point &p) {
  return value(w, "energy", p.energy) && value(w, "horizontal_intensity", p.horizontal_intensity) &&
         value(w, "vertical_intensity", p.vertical_intensity) && value(w, "sigma_x", p.sigma_x) &&
         value(w, "sigma_xp", p.sigma_xp) && value(w, "sigma_y", p.sigma_y) && value(w, "sigma_yp", p.sigma_yp);
}

// A monochromatic line gets no element at all, and the reader takes that absence for
// monochromatic. A type without a name is an error, because leaving it out would turn the line
// into a monochromatic one on reading.
bool write_scale_parameter(xmlTextWriterPtr w, const qel_energy_discrete &line) {
  if (line.distribution_type == QEL_DISCRETE_MONOCHROMATIC) return true;
  const char *type = distribution_name(line.distribution_type);
  if (type == nullptr) {
    std::fprintf(stderr, "Error writing scale_parameter: unknown distribution type %i\n", line.distribution_type);
    return false;
  }
  if (!start_element(w, "scale_parameter", message_start) ||
      !write_attribute(w, "distribution_type", type, message_attribute))
    return false;
  // The number is written by hand because the element also carries an attribute, which the value
  // helper has no place for.
  if (xmlTextWriterWriteString(w, BAD_CAST format_g(line.scale_parameter).c_str()) < 0) {
    std::fprintf(stderr, "Error at xmlTextWriterWriteFormatString\n");
    return false;
  }
  return end_element(w, message_ending("scale_parameter"));
}

bool write_excitation(xmlTextWriterPtr w, const qel_excitation &excitation) {
  if (!start_element(w, "excitation", message_start)) return false;
  // Lines go out in the order of the record. A count of zero writes nothing, so excitation may
  // hold just one of the two kinds.
  for (int i = 0; i < excitation.n_discrete; i++) {
    const qel_energy_discrete &line = excitation.discrete[i];
    if (!start_element(w, "discrete", message_start) || !write_source_values(w, line) ||
        !write_scale_parameter(w, line) || !end_element(w, message_ending("discrete")))
      return false;
  }
  for (int i = 0; i < excitation.n_continuous; i++) {
    if (!start_element(w, "continuous", message_start) || !write_source_values(w, excitation.continuous[i]) ||
        !end_element(w, message_ending("continuous")))
      return false;
  }
  return end_element(w, "Error ending excitation\n");
}

// An empty list leaves out the whole element, which read_absorbers reads back as no layers. The
// crystal of the detector must not be written this way, since its reader insists on the element.
bool write_layer_list(xmlTextWriterPtr w, const char *name, qel_layer *layers, int n_layers) {
  if (n_layers <= 0) return true;
  return start_element(w, name, message_start) && qel_write_layer_xml_body(w, layers, n_layers) == 1 &&
         end_element(w, message_ending(name));
}

bool write_absorbers(xmlTextWriterPtr w, const qel_absorbers &absorbers) {
  return start_element(w, "absorbers", message_start) &&
         write_layer_list(w, "excitation_path", absorbers.exc_layers, absorbers.n_exc_layers) &&
         write_layer_list(w, "detector_path", absorbers.det_layers, absorbers.n_det_layers) &&
         end_element(w, "Error ending absorbers\n");
}

bool write_detector(xmlTextWriterPtr w, const qel_detector &d) {
  // The type indexes detector_type_names below, so it is checked before anything of the section is
  // written: with three names, 0 to 2 pass.
  if (d.detector_type < 0 || d.detector_type >= static_cast<int>(std::size(detector_type_names))) {
    std::fprintf(stderr, "Error writing detector_type: unknown type %i\n", d.detector_type);
    return false;
  }
  return start_element(w, "detector", message_start) &&
         text(w, "detector_type", detector_type_names[d.detector_type]) && value(w, "live_time", d.live_time) &&
         value(w, "pulse_width", d.pulse_width) &&
         integer(w, "nchannels", d.nchannels) && value(w, "gain", d.gain) && value(w, "zero", d.zero) &&
         value(w, "fano", d.fano) && value(w, "noise", d.noise) && start_element(w, "crystal", message_start) &&
         qel_write_layer_xml_body(w, d.crystal_layers, d.n_crystal_layers) == 1 &&
         end_element(w, "Error ending crystal\n") && end_element(w, "Error ending detector\n");
}

// The section writers take references and dereference their parts freely, so this has to come
// before them. It looks only at the six pointers, not at what they hold.
bool complete(const qel_input *input) {
  if (input != nullptr && input->general != nullptr && input->composition != nullptr && input->geometry != nullptr &&
      input->excitation != nullptr && input->absorbers != nullptr && input->detector != nullptr)
    return true;
  std::fprintf(stderr, "Error writing input: the record is incomplete\n");
  return false;
}

// XML text here has to be UTF-8, while names from the system may use another encoding. When the
// conversion fails the raw bytes are kept, and a null input gives an empty string.
std::string utf8_from_filename_encoding(const char *raw) {
  if (raw == nullptr) return {};
  gchar *utf8 = g_filename_to_utf8(raw, -1, nullptr, nullptr, nullptr);
  std::string result = utf8 != nullptr ? utf8 : raw;
  g_free(utf8);
  return result;
}

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[128];
  // The result looks like "2001-02-03 04:05:06 (CET)". The zone name depends on the system, hence
  // the conversion that follows. A zero return means that the text did not fit, and the buffer
  // must not be used then.
  if (std::strftime(buffer, sizeof buffer, "%F %H:%M:%S (%Z)", &local) == 0) return {};
  return utf8_from_filename_encoding(buffer);
}

}  // namespace

extern "C" {

// Shared by the composition, the absorbers and the crystal. It writes the bare layer elements, so
// the caller has to open and close the one around them. With no layers it writes nothing and
// returns 1.
int qel_write_layer_xml_body(xmlTextWriterPtr w, qel_layer *layers, int n_layers) {
  for (int i = 0; i < n_layers; i++) {
    const qel_layer &layer = layers[i];
    if (!start_element(w, "layer", message_start)) return 0;
    for (int j = 0; j < layer.n_elements; j++) {
      // The limit applies to the fraction, before it is turned into percent. The smallest weight
      // written is thus 1e-18 percent, well above the 1e-20 at which read_layer drops one. A
      // fraction of 0.25 goes out as 25.
      if (std::fabs(layer.weight[j]) < negligible_weight) continue;
      if (!start_element(w, "element", message_start) || !integer(w, "atomic_number", layer.Z[j]) ||
          !value(w, "weight_fraction", layer.weight[j] * 100.0) || !end_element(w, message_ending("element")))
        return 0;
    }
    if (!value(w, "density", layer.density) || !value(w, "thickness", layer.thickness) ||
        !end_element(w, message_ending("layer")))
      return 0;
  }
  return 1;
}

// Writes the six sections side by side without a root, so that they can be embedded; the caller
// has the surrounding element open. After a failure the elements begun so far stay open and the
// document is unusable.
int qel_write_input_xml_body(xmlTextWriterPtr w, qel_input *input) {
  if (!complete(input)) return 0;
  return write_general(w, *input->general) && write_composition(w, *input->composition) &&
                 write_geometry(w, *input->geometry) && write_excitation(w, *input->excitation) &&
                 write_absorbers(w, *input->absorbers) && write_detector(w, *input->detector)
             ? 1
             : 0;
}

int qel_write_default_comments(xmlTextWriterPtr w) {
  // These names come from the system and may hold anything, while XML does not allow "--" inside a
  // comment, so they pass through comment_safe first. The tags around them are plain text within
  // the comment, not elements.
  std::string creator = comment_safe(utf8_from_filename_encoding(g_get_real_name())) + " (" +
                        comment_safe(utf8_from_filename_encoding(g_get_user_name())) + ")";
  std::string block = "<Creator>" + creator + "</Creator><Timestamp>" + comment_safe(local_timestamp()) +
                      "</Timestamp><Hostname>" + comment_safe(utf8_from_filename_encoding(g_get_host_name())) +
                      "</Hostname>";
  if (xmlTextWriterWriteComment(w, BAD_CAST block.c_str()) < 0 ||
      xmlTextWriterWriteComment(w, BAD_CAST "DO NOT MODIFY THIS FILE UNLESS YOU KNOW WHAT YOU ARE DOING!") < 0) {
    std::fprintf(stderr, "Error writing comment\n");
    return 0;
  }
  return 1;
}

int qel_write_input_xml(const char *xmlfile, qel_input *input) {
  check_library_version();
  // Checked before the file is opened, so an incomplete record does not touch an existing file.
  if (!complete(input)) return 0;
  auto writer = Writer::to_file(xmlfile, 0);
  if (writer == nullptr) return 0;
  xmlTextWriterPtr w = writer->raw();
  if (!writer->start_document(root_input) || qel_write_default_comments(w) == 0 ||
      !start_element(w, root_input, "Error writing qelvoxtag\n") || qel_write_input_xml_body(w, input) == 0 ||
      !end_element(w, "Error ending qelvox\n"))
    return 0;
  // Writing counts as successful only once finish has succeeded too.
  return writer->finish() ? 1 : 0;
}

// Leaves out the creator and timestamp comments that the file version writes. They change with
// user, host and time, and the text could not serve as a cache key with them in it.
int qel_write_input_xml_to_string(char **xmlstring, qel_input *input) {
  check_library_version();
  if (!complete(input)) return 0;
  auto writer = Writer::to_memory();
  if (writer == nullptr) return 0;
  xmlTextWriterPtr w = writer->raw();
  // finish has to come before text() is taken below, so that the copy holds the whole document.
  if (!writer->start_document(root_input) || !start_element(w, root_input, "Error writing qelvoxtag\n") ||
      qel_write_input_xml_body(w, input) == 0 || !end_element(w, "Error ending qelvox\n") || !writer->finish())
    return 0;
  *xmlstring = reinterpret_cast<char *>(xmlStrdup(BAD_CAST writer->text().c_str()));
  // The copy is made by libxml2 and outlives the writer. The caller releases it with xmlFree, and
  // a null copy is reported as failure.
  return *xmlstring != nullptr ? 1 : 0;
}

}  // extern "C"
