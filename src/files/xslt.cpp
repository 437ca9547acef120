// Conversions of output files by the installed stylesheets.

#include <glib.h>
#include <libexslt/exslt.h>
#include <libxml/xpath.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <locale.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "files/xml_support.h"
#include "qel_registry_win.h"
#include "qel_xslt.h"

using namespace qel::files;

namespace {

// Runs an installed stylesheet over a validated results file and writes what comes out to a target
// file. The five exported functions only choose the stylesheet, its parameters and any extra
// checks, packed into a Conversion; convert does the work for all of them. It parses the
// stylesheet and the document, applies the one to the other under restricted rights, and saves the
// result in one piece. The deleters let every early return release the library objects, and a
// fixed locale covers the whole run.
struct StylesheetDeleter {
  void operator()(xsltStylesheet *style) const { xsltFreeStylesheet(style); }
};
struct TransformDeleter {
  void operator()(xsltTransformContext *context) const { xsltFreeTransformContext(context); }
};
struct SecurityDeleter {
  void operator()(xsltSecurityPrefs *prefs) const { xsltFreeSecurityPrefs(prefs); }
};
struct XPathContextDeleter {
  void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectDeleter {
  void operator()(xmlXPathObject *object) const { xmlXPathFreeObject(object); }
};

// The XPath number formatting inside the XSLT library follows the C
// library's locale; the stylesheets must see a decimal point.
class CLocaleScope {
 public:
  // uselocale switches the calling thread only. If newlocale fails, the scope changes nothing and
  // the destructor has nothing to undo.
  CLocaleScope() : c_locale_(newlocale(LC_ALL_MASK, "C", nullptr)) {
    if (c_locale_ != nullptr) previous_ = uselocale(c_locale_);
  }
  ~CLocaleScope() {
    if (c_locale_ == nullptr) return;
    // The old locale must be back in force before this one is freed, as a locale in use may not be
    // freed.
    uselocale(previous_);
    freelocale(c_locale_);
  }
  CLocaleScope(const CLocaleScope &) = delete;
  CLocaleScope &operator=(const CLocaleScope &) = delete;

 private:
  locale_t c_locale_;
  locale_t previous_ = nullptr;
};

void register_extensions_once() {
  // Conversions may run in several threads; call_once lets the first register while the others
  // wait.
  static std::once_flag once;
  std::call_once(once, [] { exsltRegisterAll(); });
}

// A transformation may neither write files nor touch the network.
std::unique_ptr<xsltSecurityPrefs, SecurityDeleter> locked_down_prefs() {
  // Returns null when the allocation fails, and convert then refuses to run the stylesheet.
  std::unique_ptr<xsltSecurityPrefs, SecurityDeleter> prefs(xsltNewSecurityPrefs());
  if (prefs == nullptr) return prefs;
  xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
  xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
  xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
  xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
  return prefs;
}

// The output file must hold a spectrum of this order.
bool holds_interaction(xmlDoc *doc, const char *spectrum, int interaction, const char *path) {
  std::unique_ptr<xmlXPathContext, XPathContextDeleter> context(xmlXPathNewContext(doc));
  if (context == nullptr) {
    std::fprintf(stderr, "Error: unable to create new XPath context\n");
    return false;
  }
  // Only the first channel is looked at. For spectrum_conv and order 2 the path ends in
  // /spectrum_conv/channel[1]/counts[@interaction_number='2'].
  std::string expression = std::string("/qelvox-results/") + spectrum + "/channel[1]/counts[@interaction_number='" +
                           std::to_string(interaction) + "']";
  std::unique_ptr<xmlXPathObject, XPathObjectDeleter> result(
      xmlXPathEvalExpression(BAD_CAST expression.c_str(), context.get()));
  if (result != nullptr && result->nodesetval != nullptr && result->nodesetval->nodeNr > 0) return true;
  std::fprintf(stderr, "%s holds no %s spectrum of interaction order %i\n", path,
               g_str_equal(spectrum, "spectrum_conv") ? "convoluted" : "unconvoluted", interaction);
  return false;
}

// Sets every /qelvox/general/outputfile of the new input document.
bool rename_outputfile(xmlDoc *result, const char *outputfile) {
  static const char *const expression = "/qelvox/general/outputfile";
  std::unique_ptr<xmlXPathContext, XPathContextDeleter> context(xmlXPathNewContext(result));
  if (context == nullptr) {
    std::fprintf(stderr, "Error: unable to create new XPath context\n");
    return false;
  }
  std::unique_ptr<xmlXPathObject, XPathObjectDeleter> found(xmlXPathEvalExpression(BAD_CAST expression, context.get()));
  if (found == nullptr) {
    std::fprintf(stderr, "Error: unable to evaluate xpath expression \"%s\"\n", expression + 1);
    return false;
  }
  std::string text = xml_safe_text(outputfile);
  xmlNodeSet *nodes = found->nodesetval;
  // Without a match the index starts at -1, the loop does nothing and the call still succeeds.
  for (int i = nodes != nullptr ? nodes->nodeNr - 1 : -1; i >= 0; i--) {
    // xmlNodeSetContent would read its text as markup, where a bare & starts an entity. So it only
    // empties the node, and xmlNodeAddContent puts in the name as plain text.
    xmlNodeSetContent(nodes->nodeTab[i], nullptr);
    xmlNodeAddContent(nodes->nodeTab[i], BAD_CAST text.c_str());
  }
  return true;
}

// The entry points fill the first two members by position, so these must stay first and in this
// order.
struct Conversion {
  int registry_kind;
  std::vector<std::string> parameters;  // name, XPath value, name, value, ...
  const char *spectrum = nullptr;       // with interaction: the order that must be present
  int interaction = -1;
  const char *outputfile = nullptr;  // input conversion: the new output-file name
};

int convert(const char *qlvofile, const char *target, const Conversion &conversion) {
  if (qlvofile == nullptr || target == nullptr) return 0;
  char *stylesheet_path = nullptr;
  if (qel_registry_win_query(conversion.registry_kind, &stylesheet_path) == 0) return 0;
  // Copied and freed at once, so that the returns below need not release it.
  std::string stylesheet_file(stylesheet_path);
  g_free(stylesheet_path);

  // Declared before the library objects, so the locale lasts through the transformation and the
  // saving of its result.
  CLocaleScope c_locale;
  register_extensions_once();
  std::unique_ptr<xsltStylesheet, StylesheetDeleter> style(xsltParseStylesheetFile(BAD_CAST stylesheet_file.c_str()));
  if (style == nullptr) {
    std::fprintf(stderr, "Could not parse the stylesheet %s\n", stylesheet_file.c_str());
    return 0;
  }
  DocPtr doc = parse_file_validated(qlvofile);
  if (doc == nullptr) return 0;
  // Validation accepts any of the three root names, but the stylesheets are meant for results
  // files.
  if (document_root(doc.get(), root_output, qlvofile) == nullptr) return 0;
  if (conversion.spectrum != nullptr &&
      !holds_interaction(doc.get(), conversion.spectrum, conversion.interaction, qlvofile))
    return 0;

  std::vector<const char *> parameters;
  // These pointers borrow from conversion, which outlives the call. libxslt reads name and value
  // pairs up to the closing null.
  for (const auto &text : conversion.parameters) parameters.push_back(text.c_str());
  parameters.push_back(nullptr);

  std::unique_ptr<xsltTransformContext, TransformDeleter> context(xsltNewTransformContext(style.get(), doc.get()));
  auto prefs = locked_down_prefs();
  // The restrictions belong to this context, so the same context must be handed to
  // xsltApplyStylesheetUser. It keeps only a pointer to prefs, which therefore has to live until
  // the transformation is over.
  if (context == nullptr || prefs == nullptr || xsltSetCtxtSecurityPrefs(prefs.get(), context.get()) != 0) {
    std::fprintf(stderr, "Could not prepare the stylesheet %s\n", stylesheet_file.c_str());
    return 0;
  }
  DocPtr result(xsltApplyStylesheetUser(style.get(), doc.get(), parameters.data(), nullptr, nullptr, context.get()));
  // libxslt can return a document even though the run hit an error or was stopped, so the state is
  // checked too.
  if (result == nullptr || context->state != XSLT_STATE_OK) {
    std::fprintf(stderr, "The stylesheet %s failed on %s\n", stylesheet_file.c_str(), qlvofile);
    return 0;
  }
  if (conversion.outputfile != nullptr && !rename_outputfile(result.get(), conversion.outputfile)) return 0;

  xmlChar *bytes = nullptr;
  int length = 0;
  // Saving through the stylesheet applies its xsl:output settings, such as text or HTML; a plain
  // XML save would ignore them.
  if (xsltSaveResultToString(&bytes, &length, result.get(), style.get()) != 0) {
    std::fprintf(stderr, "Could not write to %s\n", target);
    return 0;
  }
  // An empty result leaves bytes null with length 0, and an empty file is written.
  bool written = write_file_atomically(target, bytes != nullptr ? reinterpret_cast<const char *>(bytes) : "",
                                       static_cast<std::size_t>(length));
  xmlFree(bytes);
  return written ? 1 : 0;
}

// libxslt evaluates parameters as XPath, so a text needs quotes to be a string and not a node
// name. The text itself must hold no single quote.
std::string quoted(const char *text) { return std::string("'") + text + "'"; }

}  // namespace

extern "C" {

// A null outputfile leaves the name as the stylesheet wrote it.
int qel_qlvo_to_qlvi_xslt(const char *xmlfile, const char *xmlfilenew, const char *outputfile) {
  Conversion conversion{QEL_REGISTRY_WIN_QLVO2QLVI, {}};
  conversion.outputfile = outputfile;
  return convert(xmlfile, xmlfilenew, conversion);
}

int qel_qlvo_to_svg_xslt(const char *xmlfile, const char *svgfile, unsigned convoluted) {
  return convert(xmlfile, svgfile,
                 {QEL_REGISTRY_WIN_QLVO2SVG, {"type1", quoted(convoluted ? "convoluted" : "unconvoluted")}});
}

int qel_qlvo_to_htm_xslt(const char *xmlfile, const char *htmfile, unsigned convoluted) {
  return convert(xmlfile, htmfile,
                 {QEL_REGISTRY_WIN_QLVO2HTM, {"type1", quoted(convoluted ? "convoluted" : "unconvoluted")}});
}

// Here the parameter is the spectrum's element name, not the word convoluted or unconvoluted as
// for SVG and HTML.
int qel_qlvo_to_csv_xslt(const char *xmlfile, const char *csvfile, unsigned convoluted) {
  return convert(xmlfile, csvfile,
                 {QEL_REGISTRY_WIN_QLVO2CSV, {"type", quoted(convoluted ? "spectrum_conv" : "spectrum_unconv")}});
}

// The order goes to the stylesheet as a quoted parameter, and also into conversion, so that
// convert reports a missing order before it runs the stylesheet.
int qel_qlvo_to_spe_xslt(const char *xmlfile, const char *spefile, unsigned convoluted, int interaction) {
  const char *spectrum = convoluted ? "spectrum_conv" : "spectrum_unconv";
  Conversion conversion{QEL_REGISTRY_WIN_QLVO2SPE,
                        {"type", quoted(spectrum), "interaction", "'" + std::to_string(interaction) + "'"}};
  conversion.spectrum = spectrum;
  conversion.interaction = interaction;
  return convert(xmlfile, spefile, conversion);
}

}  // extern "C"
