/*
 * Writes one input file for every step of a scan over one or two values. The input is serialised
 * to XML and parsed into a single document, the scanned nodes are found by XPath, and that
 * document is rewritten and saved once per step. When a weight fraction is scanned, the other
 * fractions of its layer are rescaled so that the layer still adds up to 100. Node pointers belong
 * to the document and are valid only while it lives.
 */
#include "batch_generator.h"

#include <glib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdio>
#include <memory>

#include "number_text.h"
#include "parameter_tree.h"
#include "qel_xml.h"

namespace qelvox_gui {

namespace {

// Deleters for the libxml2 objects. Declaring a context after its document makes the context go
// first, as it refers to the document.
struct DocFree {
  void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
  void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};
struct ObjectFree {
  void operator()(xmlXPathObject *object) const { xmlXPathFreeObject(object); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;
using Context = std::unique_ptr<xmlXPathContext, ContextFree>;
using Object = std::unique_ptr<xmlXPathObject, ObjectFree>;

constexpr const char *xpath_error = "XPath error. Aborting batch mode";

Doc parse_serialised(const std::string &text) {
  // Blank nodes are dropped so that the formatted save can indent the tree anew. The file name
  // serves only as the document's name in messages; nothing is read from disk.
  return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "input.qlvi", nullptr,
                           XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_NOBLANKS));
}

// The one node xpath selects from node (the document when null), or null.
xmlNode *single_node(xmlXPathContext *context, const std::string &xpath, xmlNode *from = nullptr,
                     std::vector<xmlNode *> *all = nullptr) {
  // The context keeps this field between calls, so it is set each time. An absolute path such as
  // /qelvox/general/outputfile does not depend on it.
  context->node = from;
  Object result(xmlXPathEvalExpression(BAD_CAST xpath.c_str(), context));
  if (!result || result->type != XPATH_NODESET || !result->nodesetval || result->nodesetval->nodeNr == 0)
    return nullptr;
  if (all) {
    for (int k = 0; k < result->nodesetval->nodeNr; ++k) all->push_back(result->nodesetval->nodeTab[k]);
    return result->nodesetval->nodeTab[0];
  }
  // A path that matches several nodes gives null, so an ambiguous parameter is refused instead of
  // changing the first match. The node outlives result, which owns the set but not the nodes.
  return result->nodesetval->nodeNr == 1 ? result->nodesetval->nodeTab[0] : nullptr;
}

std::optional<double> node_number(xmlNode *node) {
  xmlChar *text = xmlNodeGetContent(node);
  if (!text) return std::nullopt;
  char *end = nullptr;
  double value = g_ascii_strtod(reinterpret_cast<const char *>(text), &end);
  // An end pointer that has not moved means no number was read. Text after a number is ignored:
  // "12.5 abc" gives 12.5.
  bool read = end != reinterpret_cast<const char *>(text);
  xmlFree(text);
  return read ? std::optional<double>(value) : std::nullopt;
}

void set_text(xmlNode *node, const std::string &text) {
  // xmlNodeSetContent reads its text as XML content, so an & in a directory name must be escaped
  // first.
  xmlChar *escaped = xmlEncodeSpecialChars(node->doc, BAD_CAST text.c_str());
  xmlNodeSetContent(node, escaped);
  xmlFree(escaped);
}

// Climbs from weight_fraction to element to layer, the reverse of the path that collect_set
// evaluates.
xmlNode *layer_of(xmlNode *fraction) { return fraction && fraction->parent ? fraction->parent->parent : nullptr; }

// The other weight fractions of a layer and their values as first read:
// every new value is derived from these, never from the text of the
// previous step.
struct FractionSet {
  // Borrowed from the document; others[k] and initial[k] belong together.
  std::vector<xmlNode *> others;
  std::vector<double> initial;
  double initial_sum = 0;
  bool first = false, second = false;  // which scanned values it balances
};

// Gathers the fractions of a layer except the chosen ones. It must run before any step is written,
// since it records the values the text holds at that moment.
bool collect_set(xmlXPathContext *context, xmlNode *layer, const std::vector<xmlNode *> &chosen, FractionSet &set,
                 std::string &error) {
  std::vector<xmlNode *> all;
  context->node = layer;
  Object result(xmlXPathEvalExpression(BAD_CAST "element/weight_fraction", context));
  if (!result || result->type != XPATH_NODESET) {
    error = "XPath error occurred while evaluating element/weight_fraction.\nAborting batch mode";
    return false;
  }
  if (!result->nodesetval || result->nodesetval->nodeNr == 0) {
    error = "XPath error: empty nodeset. Aborting batch mode";
    return false;
  }
  for (int k = 0; k < result->nodesetval->nodeNr; ++k) {
    xmlNode *node = result->nodesetval->nodeTab[k];
    bool is_chosen = false;
    // Nodes are compared by address, which works because all of them come from the same document.
    for (xmlNode *c : chosen) is_chosen = is_chosen || c == node;
    if (is_chosen) continue;
    set.others.push_back(node);
    // A fraction without a readable number counts as 0 and therefore stays 0 in every step.
    double value = node_number(node).value_or(0.0);
    set.initial.push_back(value);
    set.initial_sum += value;
  }
  return true;
}

std::string join(const std::string &directory, const std::string &name) {
  gchar *path = g_build_filename(directory.c_str(), name.c_str(), nullptr);
  std::string result = path;
  g_free(path);
  return result;
}

}  // namespace

// A scan from 10 to 20 in 4 steps gives 12.5 for i = 1. Without steps, or with equal ends, the
// result is start, which also avoids dividing by 0.
double scan_value(double start, double end, int nsteps, int i) {
  if (nsteps <= 0 || start == end) return start;
  return start + i * (end - start) / nsteps;
}

std::string serialise_input(const qel_input &input) {
  char *text = nullptr;
  // The library takes a non-const pointer, hence the cast. Failure is reported as an empty string,
  // which generate_batch_inputs tests for.
  if (qel_write_input_xml_to_string(&text, const_cast<qel_input *>(&input)) == 0 || !text) return "";
  std::string result = text;
  xmlFree(text);
  return result;
}

// Reads the number at xpath, which must match exactly one node; otherwise a message goes to
// standard error and nothing is returned.
std::optional<double> serialised_value(const std::string &serialised, const std::string &xpath) {
  Doc doc = parse_serialised(serialised);
  if (!doc) {
    std::fprintf(stderr, "xmlReadFile error for %s\n", "the input's serialisation");
    return std::nullopt;
  }
  Context context(xmlXPathNewContext(doc.get()));
  if (!context) {
    std::fprintf(stderr, "Error in xmlXPathNewContext\n");
    return std::nullopt;
  }
  Object result(xmlXPathEvalExpression(BAD_CAST xpath.c_str(), context.get()));
  if (!result) {
    std::fprintf(stderr, "Error in xmlXPathEvalExpression\n");
    return std::nullopt;
  }
  if (result->type != XPATH_NODESET || !result->nodesetval || result->nodesetval->nodeNr == 0) {
    std::fprintf(stderr, "No result\n");
    return std::nullopt;
  }
  if (result->nodesetval->nodeNr > 1) {
    std::fprintf(stderr, "More than one result found for xpath expression\n");
    return std::nullopt;
  }
  return node_number(result->nodesetval->nodeTab[0]);
}

bool same_layer_in_serialisation(const std::string &serialised, const std::string &xpath1, const std::string &xpath2) {
  Doc doc = parse_serialised(serialised);
  if (!doc) return false;
  Context context(xmlXPathNewContext(doc.get()));
  if (!context) return false;
  xmlNode *a = single_node(context.get(), xpath1);
  xmlNode *b = single_node(context.get(), xpath2);
  // The same node found twice does not count as two fractions of one layer.
  return a && b && a != b && layer_of(a) && layer_of(a) == layer_of(b);
}

bool generate_batch_inputs(const qel_input &input, const std::string &display_name, const ScannedValue &first,
                           const std::optional<ScannedValue> &second, const std::string &directory, int pid,
                           BatchFiles &files, std::string &error) {
  // Cleared first, so after a failure midway the lists name just the files this call has saved.
  files = {};
  const std::string serialised = serialise_input(input);
  Doc doc = serialised.empty() ? nullptr : parse_serialised(serialised);
  if (!doc) {
    std::fprintf(stderr, "xmlReadFile error for %s\n", display_name.c_str());
    gchar *text = g_strdup_printf("Could not read file %s. Aborting batch mode", display_name.c_str());
    error = text;
    g_free(text);
    return false;
  }
  Context context(xmlXPathNewContext(doc.get()));
  if (!context) {
    error = xpath_error;
    return false;
  }
  xmlNode *node1 = single_node(context.get(), first.xpath);
  xmlNode *node2 = second ? single_node(context.get(), second->xpath) : nullptr;
  xmlNode *output_node = single_node(context.get(), "/qelvox/general/outputfile");
  // With one scanned value node2 is null and differs from node1, so the last test stops only two
  // scans of the same node, where the second value would overwrite the first.
  if (!node1 || (second && !node2) || !output_node || node1 == node2) {
    error = xpath_error;
    return false;
  }

  const bool fraction1 = first.allowed & PARAMETER_WEIGHT_FRACTION;
  const bool fraction2 = second && (second->allowed & PARAMETER_WEIGHT_FRACTION);
  std::vector<FractionSet> sets;
  // Two scanned fractions in one layer need a single set that leaves out both. With two sets, each
  // would treat the other's scanned node as one to rescale.
  if (fraction1 && fraction2 && layer_of(node1) == layer_of(node2)) {
    FractionSet set;
    set.first = set.second = true;
    if (!collect_set(context.get(), layer_of(node1), {node1, node2}, set, error)) return false;
    sets.push_back(std::move(set));
  } else {
    if (fraction1) {
      FractionSet set;
      set.first = true;
      if (!collect_set(context.get(), layer_of(node1), {node1}, set, error)) return false;
      sets.push_back(std::move(set));
    }
    if (fraction2) {
      FractionSet set;
      set.second = true;
      if (!collect_set(context.get(), layer_of(node2), {node2}, set, error)) return false;
      sets.push_back(std::move(set));
    }
  }

  const int n1 = first.nsteps;
  // Without a second value the inner loop runs once with j = 0, so the names end in _0.
  const int n2 = second ? second->nsteps : 0;
  for (int i = 0; i <= n1; ++i) {
    for (int j = 0; j <= n2; ++j) {
      const std::string stem = "qel_" + std::to_string(pid) + "_" + std::to_string(i) + "_" + std::to_string(j);
      const std::string input_name = join(directory, stem + ".qlvi");
      const std::string output_name = join(directory, stem + ".qlvo");
      const double value1 = scan_value(first.start, first.end, n1, i);
      const double value2 = second ? scan_value(second->start, second->end, n2, j) : 0.0;
      for (const FractionSet &set : sets) {
        // The others share what the scanned fractions leave of 100, in
        // the proportion of their first values.
        double target = 100.0 - (set.first ? value1 : 0.0) - (set.second ? value2 : 0.0);
        for (std::size_t k = 0; k < set.others.size(); ++k) {
          // With first values 30 and 10 and a scanned fraction of 80, the target is 20 and the
          // others become 30 * 20 / 40 = 15 and 10 * 20 / 40 = 5. If they were all 0 there is no
          // proportion to keep, and they stay 0 without a division by zero.
          double value = set.initial_sum > 0 ? set.initial[k] * target / set.initial_sum : 0.0;
          set_text(set.others[k], exact_number_text(value));
        }
      }
      // Only the content of the nodes changes, so the pointers stay valid for the next step, which
      // overwrites every value set here.
      set_text(node1, exact_number_text(value1));
      if (node2) set_text(node2, exact_number_text(value2));
      // Each input names an output file of its own, so the runs do not overwrite one another's
      // results.
      set_text(output_node, output_name);
      if (xmlSaveFormatFileEnc(input_name.c_str(), doc.get(), nullptr, 1) < 0) {
        gchar *text = g_strdup_printf("Could not write to %s. Aborting batch mode", input_name.c_str());
        error = text;
        g_free(text);
        return false;
      }
      // Both lists grow together and only after a successful save, so the same index in each
      // refers to the same step.
      files.inputs.push_back(input_name);
      files.outputs.push_back(output_name);
    }
  }
  return true;
}

}  // namespace qelvox_gui
