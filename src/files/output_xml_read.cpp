// Reading output files and the results elements of archive files.

#include <glib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data_model/records_alloc.h"
#include "files/input_data.h"
#include "files/output_xml.h"
#include "files/xml_support.h"
#include "qel_xml.h"

namespace qel::files {

namespace {

using Spectra = std::vector<std::vector<double>>;  // [order][channel]

// Parsed values are staged in these C++ containers first. The C record is allocated only after the
// whole element has been accepted, so a reading error can return at any point and leave nothing to
// free by hand.
struct LineData {
  std::string type;
  double energy = 0, total = 0;
  std::vector<qel_counts> counts;
};

struct ElementData {
  int atomic_number = 0;
  double total = 0;
  std::vector<LineData> lines;
};

using History = std::vector<ElementData>;

bool spectrum_error(const char *why) {
  std::fprintf(stderr, "readSpectrumXML: %s\n", why);
  return false;
}

// Every channel lists the counts of orders 1..n, order 0 being optional:
// so no order is left unfilled and the arrays never outgrow the file.
bool read_spectrum(xmlNode *spectrum, int n, int nchannels, Spectra &spectra) {
  // Channels are matched by position: the c-th channel element fills index c, and its channelnr
  // and energy children are never looked at. Children with other names are skipped.
  std::vector<xmlNode *> channels;
  for (xmlNode *child = first_element(spectrum->children); child != nullptr; child = next_element(child))
    if (is_element(child, "channel")) channels.push_back(child);
  if (channels.empty()) return spectrum_error("spectrum contains no channels");
  if (static_cast<long>(channels.size()) != nchannels) {
    std::fprintf(stderr, "readSpectrumXML: spectrum holds %zu channels where the input has %i\n", channels.size(),
                 nchannels);
    return false;
  }
  std::vector<char> seen;
  for (std::size_t c = 0; c < channels.size(); c++) {
    std::vector<xmlNode *> counts;
    int entities = 0;
    for (xmlNode *item = first_element(channels[c]->children); item != nullptr; item = next_element(item)) {
      entities++;
      if (is_element(item, "counts")) counts.push_back(item);
    }
    // The smallest complete channel has three children: channelnr, energy and the counts of one
    // order. That is what write_spectrum produces for a single interaction order.
    if (entities < 3) return spectrum_error("channel contains less than three entities");
    // This test has to come before the allocation below. The order count n comes from the embedded
    // input, and a large n with few counts elements must fail here instead of sizing the arrays.
    if (static_cast<long>(counts.size()) < n) {
      std::fprintf(stderr, "readSpectrumXML: channel %zu lacks counts of some interaction orders 1 to %i\n", c, n);
      return false;
    }
    // Only the first channel gets here with empty spectra. There are n + 1 rows so that an order
    // can serve directly as index, and all start at 0.0, which is what order 0 keeps when the file
    // omits it.
    if (spectra.empty()) spectra.assign(static_cast<std::size_t>(n) + 1, std::vector<double>(channels.size(), 0.0));
    seen.assign(static_cast<std::size_t>(n) + 1, 0);
    for (xmlNode *item : counts) {
      auto order = attribute_long(item, "interaction_number", 0, n);
      if (!order) {
        std::fprintf(stderr, "readSpectrumXML: could not read counts (interaction_number not an order 0 to %i)\n", n);
        return false;
      }
      // The index is in range because attribute_long was given the bounds 0 and n. A repeated
      // order is refused, as it would silently replace the earlier value.
      if (seen[*order]) {
        std::fprintf(stderr, "readSpectrumXML: channel %zu repeats interaction order %li\n", c, *order);
        return false;
      }
      auto value = element_double(item, true);
      if (!value) return spectrum_error("could not read counts");
      spectra[*order][c] = *value;
      seen[*order] = 1;
    }
    // The number of counts alone does not prove completeness. With n = 3, a channel listing orders
    // 0, 1 and 2 passes the size test above but lacks order 3, and it is caught here.
    for (int k = 1; k <= n; k++) {
      if (!seen[k]) {
        std::fprintf(stderr, "readSpectrumXML: channel %zu lacks the counts of interaction order %i\n", c, k);
        return false;
      }
    }
  }
  return true;
}

bool history_error(const char *what) {
  std::fprintf(stderr, "readHistoryXML: %s\n", what);
  return false;
}

// A line name fits qel_fluorescence_line.line_type: one word of at most
// nine characters.
bool valid_line_type(const std::string &type) {
  // A length equal to the array size is refused too, because the terminating null needs the last
  // place. That way to_c_history copies the name without cutting it.
  if (type.empty() || type.size() >= sizeof(qel_fluorescence_line::line_type)) return false;
  for (char c : type)
    if (g_ascii_isspace(c) || c == '\0') return false;
  return true;
}

bool read_line(xmlNode *node, int n, LineData &line) {
  auto type = attribute(node, "type");
  if (!type || !valid_line_type(*type)) return history_error("error reading in line_type");
  auto energy = attribute_double(node, "energy", false);
  if (!energy) return history_error("error reading in energy");
  auto total = attribute_double(node, "total_counts", true);
  if (!total) return history_error("error reading in total_counts lvl2");
  line.type = *type;
  line.energy = *energy;
  line.total = *total;
  // Each child element is taken as a counts entry whatever its name. Orders run from 1 here, so an
  // entry for order 0 fails the line. Entries stay in file order and, unlike in read_spectrum,
  // need not cover all orders.
  for (xmlNode *item = first_element(node->children); item != nullptr; item = next_element(item)) {
    auto order = attribute_long(item, "interaction_number", 1, n);
    if (!order) return history_error("error reading in interaction_number");
    auto counts = element_double(item, true);
    if (!counts) return history_error("could not read counts");
    line.counts.push_back({*counts, static_cast<int>(*order)});
  }
  return true;
}

bool read_history(xmlNode *node, int n, History &history) {
  for (xmlNode *child = first_element(node->children); child != nullptr; child = next_element(child)) {
    ElementData element;
    // The bounds only ensure that the later cast to int keeps the value. Whether the number
    // belongs to a real element is not checked.
    auto Z = attribute_long(child, "atomic_number", INT_MIN, INT_MAX);
    if (!Z) return history_error("error reading in atomic_number");
    auto total = attribute_double(child, "total_counts", true);
    if (!total) return history_error("error reading in total_counts");
    element.atomic_number = static_cast<int>(*Z);
    element.total = *total;
    for (xmlNode *item = first_element(child->children); item != nullptr; item = next_element(item)) {
      // A line that fails ends the whole history, and read_line has then already printed the
      // reason.
      LineData line;
      if (!read_line(item, n, line)) return false;
      element.lines.push_back(std::move(line));
    }
    history.push_back(std::move(element));
  }
  return true;
}

// Builds the layout the C record uses: one array of pointers indexed by order, each pointing to
// its own block of channel values. The caller takes over all of these blocks.
double **to_c_spectra(const Spectra &spectra) {
  double **slots = records::new_zeroed<double *>(spectra.size());
  for (std::size_t k = 0; k < spectra.size(); k++) {
    slots[k] = records::new_zeroed<double>(spectra[k].size());
    std::memcpy(slots[k], spectra[k].data(), spectra[k].size() * sizeof(double));
  }
  return slots;
}

qel_fluorescence_line_counts *to_c_history(const History &history) {
  // An empty history becomes a null pointer with a count of 0, a pair that write_history accepts.
  if (history.empty()) return nullptr;
  auto *result = records::new_zeroed<qel_fluorescence_line_counts>(history.size());
  for (std::size_t i = 0; i < history.size(); i++) {
    const ElementData &element = history[i];
    result[i].atomic_number = element.atomic_number;
    result[i].total_counts = element.total;
    result[i].n_lines = static_cast<int>(element.lines.size());
    // The array was zeroed, so an element without lines keeps a null lines pointer beside n_lines
    // = 0.
    if (element.lines.empty()) continue;
    result[i].lines = records::new_zeroed<qel_fluorescence_line>(element.lines.size());
    for (std::size_t j = 0; j < element.lines.size(); j++) {
      const LineData &line = element.lines[j];
      qel_fluorescence_line &out = result[i].lines[j];
      g_strlcpy(out.line_type, line.type.c_str(), sizeof out.line_type);
      out.energy = line.energy;
      out.total_counts = line.total;
      out.n_interactions = static_cast<int>(line.counts.size());
      out.interactions = records::dup_array(line.counts.data(), static_cast<long>(line.counts.size()));
    }
  }
  return result;
}

bool read_step(xmlNode *results, const char *name, int *step) {
  // A missing attribute is no error, since the steps are optional. One that is present but does
  // not parse as an int fails the read.
  auto text = attribute(results, name);
  if (!text) return true;
  auto value = parse_long(BAD_CAST text->c_str(), INT_MIN, INT_MAX);
  if (!value) {
    std::fprintf(stderr, "error reading in %s attribute of xml file\n", name);
    return false;
  }
  *step = static_cast<int>(*value);
  return true;
}

InputPtr read_embedded_input(xmlNode *results) {
  // Takes the first qelvox-input child and ignores later ones. Its children are passed on, not the
  // element itself.
  xmlNode *embedded = first_element(results->children);
  while (embedded != nullptr && !is_element(embedded, "qelvox-input")) embedded = next_element(embedded);
  if (embedded == nullptr) {
    std::fprintf(stderr, "Error: unable to evaluate xpath expression qelvox-input\n");
    return nullptr;
  }
  return read_input_record(embedded->children, true);
}

}  // namespace

qel_output *read_output_body(xmlNode *results, int *step1, int *step2) {
  // Only step1 is tested for null, so callers must pass both pointers or neither.
  if (step1 != nullptr && (!read_step(results, "step1", step1) || !read_step(results, "step2", step2)))
    return nullptr;
  // The input is looked up before the loop because its order and channel counts are needed to
  // check the spectra, and write_output_body places it after them in the file.
  InputPtr input = read_embedded_input(results);
  if (input == nullptr) return nullptr;
  const int n = input->general->n_interactions_trajectory;
  const int nchannels = input->detector->nchannels;

  std::optional<std::string> inputfile;
  Spectra conv, unconv;
  // Optionals separate a history element that is absent, which is an error, from one that is
  // present without entries, which is valid.
  std::optional<History> brute, var_red;
  int use_zero_interactions = 0;
  for (xmlNode *child = first_element(results->children); child != nullptr; child = next_element(child)) {
    if (is_element(child, "inputfile")) {
      inputfile = node_text(child);
    } else if (is_element(child, "spectrum_conv")) {
      if (!read_spectrum(child, n, nchannels, conv)) return nullptr;
      // The flag is not stored in the file but derived from order 0. If the file omits that order,
      // the row is all 0.0, the sum is 0 and the flag becomes 0, so writing the record again
      // leaves order 0 out as well.
      double sum = 0.0;
      for (double value : conv[0]) sum += value;
      use_zero_interactions = sum == 0.0 ? 0 : 1;  // a NaN sum counts as not 0
    } else if (is_element(child, "spectrum_unconv")) {
      if (!read_spectrum(child, n, nchannels, unconv)) return nullptr;
    } else if (is_element(child, "brute_force_history")) {
      if (!read_history(child, n, brute.emplace())) return nullptr;
    } else if (is_element(child, "variance_reduction_history")) {
      if (!read_history(child, n, var_red.emplace())) return nullptr;
    }
  }
  // Names the first absent part only. The spectra count as absent while empty, since read_spectrum
  // fills them or fails.
  const char *missing = !inputfile        ? "inputfile"
                        : conv.empty()    ? "spectrum_conv"
                        : unconv.empty()  ? "spectrum_unconv"
                        : !brute          ? "brute_force_history"
                        : !var_red        ? "variance_reduction_history"
                                          : nullptr;
  if (missing != nullptr) {
    std::fprintf(stderr, "error reading in %s of xml file\n", missing);
    return nullptr;
  }

  // No check can fail from here on, so the record is never handed out half filled. It takes over
  // the input through release(), and the strings and arrays are copies that do not depend on the
  // XML tree.
  qel_output *output = records::new_zeroed<qel_output>();
  output->inputfile = g_strdup(inputfile->c_str());
  output->input = input.release();
  output->ninteractions = n;
  output->use_zero_interactions = use_zero_interactions;
  output->channels_conv = to_c_spectra(conv);
  output->channels_unconv = to_c_spectra(unconv);
  output->brute_force_history = to_c_history(*brute);
  output->nbrute_force_history = static_cast<int>(brute->size());
  output->var_red_history = to_c_history(*var_red);
  output->nvar_red_history = static_cast<int>(var_red->size());
  return output;
}

}  // namespace qel::files

using namespace qel::files;

extern "C" int qel_read_output_xml(const char *qlvofile, qel_output **output) {
  // The tree belongs to doc and is freed on every return, which is fine because the record keeps
  // no pointers into it. On failure *output is left untouched.
  DocPtr doc = parse_file_validated(qlvofile);
  if (doc == nullptr) return 0;
  xmlNode *root = document_root(doc.get(), root_output, qlvofile);
  if (root == nullptr) return 0;
  qel_output *record = read_output_body(root, nullptr, nullptr);
  if (record == nullptr) return 0;
  *output = record;
  return 1;
}
