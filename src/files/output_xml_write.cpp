// Writing output files: spectra per interaction order, line histories, the
// embedded input and the block of ready-scaled graph data.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>

#include "files/output_xml.h"
#include "files/xml_support.h"
#include "qel_pht.h"
#include "qel_xml.h"

namespace qel::files {

namespace {

// The graph block stores positions already scaled to this width and height. Both are also written
// into each graphic's size element, so the positions can be related to the full extent.
constexpr double graph_width = 500.0;
constexpr double graph_height = 250.0;
constexpr double x_tick_step = 5.0;   // keV
constexpr int max_x_ticks = 100000;  // a safeguard against absurd gains

// ---- spectra ----

bool write_spectrum(xmlTextWriterPtr w, const char *name, double *const *spectra, int first, int last,
                    const qel_detector &detector) {
  const std::string tag(name);
  if (!start_element(w, name, "Error at xmlTextWriterStartElement " + tag + "\n")) return false;
  for (int c = 0; c < detector.nchannels; c++) {
    // Reading relies on the order of the channel elements, so channels must be written from 0
    // upwards without gaps. The energy is linear in the channel number: with gain 0.02 and zero
    // 0.1, channel 100 gets 2.1.
    if (!start_element(w, "channel", "Error at xmlTextWriterStartElement channel\n") ||
        !write_element(w, "channelnr", std::to_string(c), "Error writing channelnr\n") ||
        !write_element(w, "energy", format_g(static_cast<double>(c) * detector.gain + detector.zero),
                       "Error writing energy\n"))
      return false;
    for (int k = first; k <= last; k++) {
      // The attribute has to follow the start tag directly. Once the text is written the tag is
      // closed and libxml2 accepts no more attributes for it.
      if (!start_element(w, "counts", "Error at xmlTextWriterStartElement counts\n") ||
          !write_attribute(w, "interaction_number", std::to_string(k), "Error writing interaction_number attribute\n"))
        return false;
      if (xmlTextWriterWriteString(w, BAD_CAST format_g(spectra[k][c]).c_str()) < 0) {
        std::fprintf(stderr, "Error writing counts\n");
        return false;
      }
      if (!end_element(w, "Error ending counts\n")) return false;
    }
    if (!end_element(w, "Error ending channel\n")) return false;
  }
  return end_element(w, "Error ending " + tag + "\n");
}

// ---- histories ----

bool write_history(xmlTextWriterPtr w, const char *name, const qel_fluorescence_line_counts *history, int count) {
  const std::string tag(name);
  if (!start_element(w, name, "Error at xmlTextWriterStartElement " + tag + "\n")) return false;
  // A null history writes an empty element whatever the count says. The element itself must still
  // appear, because read_output_body treats its absence as an error.
  for (int i = 0; history != nullptr && i < count; i++) {
    const qel_fluorescence_line_counts &element = history[i];
    char *symbol = pht::AtomicNumberToSymbol(element.atomic_number);
    // The chain stops at the first failure, including an atomic number that yields no symbol. The
    // result is kept in ok instead of returning at once, so that the symbol is released on both
    // outcomes.
    bool ok = start_element(w, "fluorescence_line_counts", "Error at xmlTextWriterStartElement fluorescence_line_counts\n") &&
              write_attribute(w, "atomic_number", std::to_string(element.atomic_number), "Error writing atomic_number\n") &&
              symbol != nullptr && write_attribute(w, "symbol", symbol, "Error writing symbol\n") &&
              write_attribute(w, "total_counts", format_g(element.total_counts), "Error writing total_counts\n");
    if (symbol == nullptr) std::fprintf(stderr, "Error writing symbol\n");
    pht::phtFree(symbol);
    if (!ok) return false;
    for (int j = 0; j < element.n_lines; j++) {
      const qel_fluorescence_line &line = element.lines[j];
      // The length is bounded by the array size, so a name that fills the array without a
      // terminating null is not read past its end.
      std::string type(line.line_type, strnlen(line.line_type, sizeof line.line_type));
      if (!start_element(w, "fluorescence_line", "Error at xmlTextWriterStartElement fluorescence_line\n") ||
          !write_attribute(w, "type", type, "Error writing type\n") ||
          !write_attribute(w, "energy", format_g(line.energy), "Error writing energy\n") ||
          !write_attribute(w, "total_counts", format_g(line.total_counts), "Error writing total_counts\n"))
        return false;
      for (int k = 0; k < line.n_interactions; k++) {
        const qel_counts &entry = line.interactions[k];
        if (!start_element(w, "counts", "Error at xmlTextWriterStartElement counts\n") ||
            !write_attribute(w, "interaction_number", std::to_string(entry.interaction_number),
                             "Error writing interaction_number\n"))
          return false;
        if (xmlTextWriterWriteString(w, BAD_CAST format_g(entry.counts).c_str()) < 0) {
          std::fprintf(stderr, "Error writing counts\n");
          return false;
        }
        if (!end_element(w, "Error ending counts\n")) return false;
      }
      if (!end_element(w, "Error ending fluorescence_line\n")) return false;
    }
    if (!end_element(w, "Error ending fluorescence_line_counts\n")) return false;
  }
  return end_element(w, "Error ending " + tag + "\n");
}

// ---- graph block ----

bool svg_start(xmlTextWriterPtr w, const char *name) {
  if (xmlTextWriterStartElement(w, BAD_CAST name) >= 0) return true;
  std::fprintf(stderr, "Error starting svg element %s \n", name);
  return false;
}

bool svg_end(xmlTextWriterPtr w, const char *name) {
  if (xmlTextWriterEndElement(w) >= 0) return true;
  std::fprintf(stderr, "Error ending svg element %s \n", name);
  return false;
}

bool svg_text(xmlTextWriterPtr w, const char *name, const char *text) {
  if (xmlTextWriterWriteElement(w, BAD_CAST name, BAD_CAST text) >= 0) return true;
  std::fprintf(stderr, "Error parameter svg element %s %s \n", name, text);
  return false;
}

// Values arrive as float, so positions and energies in the graph block carry single precision,
// unlike the spectra, which are formatted from double.
bool svg_value(xmlTextWriterPtr w, const char *name, float value) {
  if (xmlTextWriterWriteElement(w, BAD_CAST name, BAD_CAST format_g(value).c_str()) >= 0) return true;
  std::fprintf(stderr, "Error parameter svg element %s %g \n", name, static_cast<double>(value));
  return false;
}

bool svg_int(xmlTextWriterPtr w, const char *name, int value) {
  if (xmlTextWriterWriteElement(w, BAD_CAST name, BAD_CAST std::to_string(value).c_str()) >= 0) return true;
  std::fprintf(stderr, "Error parameter svg element %s %i \n", name, value);
  return false;
}

// The largest finite count of the orders first..last of one kind, at least 0.
double kind_maximum(double *const *spectra, int first, int last, int nchannels) {
  double maximum = 0.0;
  // Infinite and NaN counts are passed over, since a single one would otherwise spoil the scale
  // shared by all orders.
  for (int k = first; k <= last; k++)
    for (int c = 0; c < nchannels; c++)
      if (std::isfinite(spectra[k][c])) maximum = std::max(maximum, spectra[k][c]);
  return maximum;
}

// Scales of one graphic. The x scale maps E0 .. E(m-1) onto 0 .. 500; with
// fewer than two channels of counts it spans E0 .. E(1), one channel. The
// logarithmic y scale maps 1 .. M onto 0 .. 250; with M of 1 or less every
// count lies at 0. So every number is finite whatever the spectrum.
struct GraphScale {
  double e0 = 0, e_high = 0, width = 1, log_maximum = 0;

  float x(double energy) const {
    // With e0 = 0 and width = 10, an energy of 5 lands at 5 * 500 / 10 = 250. The negated
    // comparison also catches NaN, which becomes 0 just like energies below e0, and anything
    // beyond the width is held at 500.
    float position = static_cast<float>((energy - e0) * graph_width / width);
    if (!(position >= 0.0f)) return 0.0f;
    return std::min(position, static_cast<float>(graph_width));
  }

  float y(double counts) const {
    // Counts below 1 would have a negative logarithm, so they share position 0 with a count of 1.
    // The negated test sends NaN there too.
    if (log_maximum <= 0.0 || !(counts >= 1.0)) return 0.0f;
    // With a maximum of 10000, log_maximum is 4 and a count of 100 lies at 2 * 250 / 4 = 125. A
    // count above the maximum, such as an infinite one, is reported and held at the top edge.
    float position = static_cast<float>(std::log10(counts) * graph_height / log_maximum);
    if (position < 0.0f || !(position <= graph_height)) {
      std::fprintf(stderr, "svg y-values out of range");
      return position < 0.0f ? 0.0f : static_cast<float>(graph_height);
    }
    return position;
  }
};

bool write_graphic(xmlTextWriterPtr w, const qel_detector &detector, const char *name, int order,
                   const double *spectrum, double maximum) {
  auto energy = [&detector](int channel) { return static_cast<double>(channel) * detector.gain + detector.zero; };
  // m is the index of the last channel with at least one count, the lowest value that the
  // logarithmic axis can show. It stays 0 when no channel reaches that, so one point is still
  // written.
  int m = 0;
  for (int j = detector.nchannels - 1; j >= 0; j--) {
    if (spectrum[j] >= 1.0) {
      m = j;
      break;
    }
  }
  GraphScale scale;
  scale.e0 = energy(0);
  // With m = 1000, gain 0.01 and zero 0, the scale ends at the energy of channel 999, which is
  // 9.99. Channel 1000 at 10.0 would fall just outside and is held at 500 by x().
  scale.e_high = energy(m >= 2 ? m - 1 : 1);
  scale.width = scale.e_high - scale.e0;
  // A gain that is zero, negative or not finite gives no usable width. A span of 1 avoids a
  // division by zero, and e_high is moved along so that max_energy matches the scale used for the
  // points.
  if (!(scale.width > 0.0) || !std::isfinite(scale.width)) {
    scale.width = 1.0;
    scale.e_high = scale.e0 + 1.0;
  }
  // A maximum of 1 has the logarithm 0 and cannot serve as divisor. The value 0 tells y() to put
  // everything on the base line.
  scale.log_maximum = maximum > 1.0 && std::isfinite(maximum) ? std::log10(maximum) : 0.0;

  if (!svg_start(w, "graphic") || !svg_start(w, "id") || !svg_text(w, "name", name) ||
      !svg_int(w, "interaction", order) || !svg_end(w, "id") || !svg_start(w, "rect") || !svg_start(w, "view") ||
      !svg_end(w, "view") || !svg_start(w, "size") || !svg_value(w, "width", static_cast<float>(graph_width)) ||
      !svg_value(w, "height", static_cast<float>(graph_height)) ||
      !svg_value(w, "min_energy", static_cast<float>(scale.e0)) ||
      !svg_value(w, "max_energy", static_cast<float>(scale.e_high)) || !svg_end(w, "size"))
    return false;

  if (!svg_start(w, "x-axis") || !svg_text(w, "name", "Energy (keV)")) return false;
  const double last_energy = energy(m);
  int ticks = 0;
  // Ticks start at energy 0, not at e0, and those below e0 are drawn at position 0. If channel m
  // lies at 12.3, the ticks are 0, 5 and 10. A last energy that is not finite gives no ticks.
  for (double d = 0.0; std::isfinite(last_energy) && d <= last_energy && ticks < max_x_ticks;
       d += x_tick_step, ticks++) {
    if (!svg_start(w, "index") || !svg_value(w, "value", scale.x(d)) ||
        !svg_text(w, "name", format_fixed1(d).c_str()) || !svg_end(w, "index"))
      return false;
  }
  if (!svg_end(w, "x-axis")) return false;

  if (!svg_start(w, "y-axis") || !svg_text(w, "name", "Intensity (counts)")) return false;
  // One tick for each power of ten up to the maximum: a maximum of 500 gives 1, 10 and 100. With a
  // maximum below 1 the axis has only its name.
  for (double d = 1.0; std::isfinite(d) && d <= maximum; d *= 10.0) {
    if (!svg_start(w, "index") || !svg_value(w, "value", scale.y(d)) ||
        !svg_text(w, "name", format_fixed0(d).c_str()) || !svg_end(w, "index"))
      return false;
  }
  if (!svg_end(w, "y-axis") || !svg_end(w, "rect")) return false;

  if (!svg_start(w, "points") || !svg_text(w, "color", "blue")) return false;
  // Channels after m all hold less than one count and are left out, which keeps empty tails out of
  // the file.
  for (int j = 0; j <= m; j++) {
    if (!svg_start(w, "point") || !svg_value(w, "x", scale.x(energy(j))) || !svg_value(w, "y", scale.y(spectrum[j])) ||
        !svg_end(w, "point"))
      return false;
  }
  return svg_end(w, "points") && svg_end(w, "graphic");
}

bool write_graphs(xmlTextWriterPtr w, const qel_output &output, int first, int last) {
  const qel_detector &detector = *output.input->detector;
  if (!start_element(w, "svg_graphs", "Error writing svg_graphs tag\n")) return false;
  // The maximum is taken over all written orders, so graphics of the same kind share one y scale
  // and can be compared between orders. The two kinds are scaled separately.
  double maximum_conv = kind_maximum(output.channels_conv, first, last, detector.nchannels);
  double maximum_unconv = kind_maximum(output.channels_unconv, first, last, detector.nchannels);
  for (int k = first; k <= last; k++) {
    if (!write_graphic(w, detector, "convoluted", k, output.channels_conv[k], maximum_conv) ||
        !write_graphic(w, detector, "unconvoluted", k, output.channels_unconv[k], maximum_unconv)) {
      std::fprintf(stderr, "Error in qel_write_input_xml_svg\n");
      return false;
    }
  }
  return end_element(w, "Error ending svg_graphs tag\n");
}

// The record must hold every spectrum the file will list.
bool writable(const qel_output *output, int &first, int &last) {
  auto fail = [](const char *why) {
    std::fprintf(stderr, "Error writing qelvox-results: %s\n", why);
    return false;
  };
  // The tests run from the outer pointer inwards, so each dereference is covered by the one before
  // it.
  if (output == nullptr || output->input == nullptr || output->input->general == nullptr ||
      output->input->detector == nullptr)
    return fail("the record is incomplete");
  last = output->input->general->n_interactions_trajectory;
  // Sets the range of orders used by all spectra and graphs. Order 0 is listed only when the
  // record uses it, and its row may be null otherwise.
  first = output->use_zero_interactions ? 0 : 1;
  // The loops run to the order count of the input while the record states its own count. Unequal
  // numbers are refused because the loops could then index past the record's rows.
  if (last < 1 || last != output->ninteractions) return fail("the interaction orders do not match the input");
  if (output->input->detector->nchannels < 1) return fail("the detector has no channels");
  if (output->channels_conv == nullptr || output->channels_unconv == nullptr) return fail("spectra are missing");
  for (int k = first; k <= last; k++)
    if (output->channels_conv[k] == nullptr || output->channels_unconv[k] == nullptr)
      return fail("the spectrum of an interaction order is missing");
  return true;
}

}  // namespace

bool write_output_body(xmlTextWriterPtr w, const qel_output *output, int step1, int step2, bool with_svg) {
  int first = 0, last = 0;
  // The check stands before the first tag, so a refused record adds nothing to the document. It
  // also supplies first and last, and it is repeated here because archive writing does not pass
  // through qel_write_output_xml.
  if (!writable(output, first, last)) return false;
  const qel_detector &detector = *output->input->detector;
  if (!start_element(w, root_output, "Error writing qelvox-results tag\n") ||
      !write_attribute(w, "version", format_fixed1(output->input->general->version),
                       "Error at xmlTextWriterWriteFormatAttribute\n"))
    return false;
  if (step1 != -1 && step2 != -1) {
    if (!write_attribute(w, "step1", std::to_string(step1), "Error at xmlTextWriterWriteFormatAttribute\n") ||
        !write_attribute(w, "step2", std::to_string(step2), "Error at xmlTextWriterWriteFormatAttribute\n"))
      return false;
  }
  if (!write_element(w, "inputfile", output->inputfile != nullptr ? output->inputfile : "", "Error writing inputfile\n") ||
      !write_spectrum(w, "spectrum_conv", output->channels_conv, first, last, detector) ||
      !write_spectrum(w, "spectrum_unconv", output->channels_unconv, first, last, detector) ||
      !write_history(w, "brute_force_history", output->brute_force_history, output->nbrute_force_history) ||
      !write_history(w, "variance_reduction_history", output->var_red_history, output->nvar_red_history))
    return false;
  // The input body reports failure with 0, unlike the bool helpers around it. It writes only the
  // content, so the enclosing element is opened and closed here.
  if (!start_element(w, "qelvox-input", "Error writing qelvox tag\n") ||
      qel_write_input_xml_body(w, output->input) == 0 || !end_element(w, "Error ending qelvox-input\n"))
    return false;
  // The graph block repeats data derived from the spectra. read_output_body has no branch for it,
  // so leaving it out loses nothing when the file is read back.
  if (with_svg && !write_graphs(w, *output, first, last)) return false;
  return end_element(w, "Error ending qelvox-results\n");
}

}  // namespace qel::files

using namespace qel::files;

extern "C" int qel_write_output_xml(const char *xmlfile, qel_output *output) {
  check_library_version();
  int first = 0, last = 0;
  // Checked before the writer is created, so an unusable record is refused without the target file
  // being opened.
  if (!writable(output, first, last)) return 0;
  auto writer = Writer::to_file(xmlfile, 0);
  if (writer == nullptr) return 0;
  // The two -1 values leave out the step attributes, which only elements tied to a grid point
  // carry.
  if (!writer->start_document(root_output) || qel_write_default_comments(writer->raw()) == 0 ||
      !write_output_body(writer->raw(), output, -1, -1, true))
    return 0;
  // Success is reported only if finish() succeeds as well, so a failure while completing the file
  // also returns 0.
  return writer->finish() ? 1 : 0;
}
