// The validating parse, numbers, node access and the checked text writer
// shared by the readers and writers of the three file kinds.

#include "files/xml_support.h"

#include <glib.h>
#include <libxml/catalog.h>
#include <libxml/valid.h>
#include <libxml/xmlversion.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "qel_xml.h"

namespace qel::files {

namespace {

// Blank text nodes are dropped; nothing is fetched from the network, and
// without DTD loading or entity substitution nothing outside the document
// is read at all: the installed DTD is applied afterwards.
constexpr int parse_options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA;

struct DtdDeleter {
  void operator()(xmlDtd *dtd) const { xmlFreeDtd(dtd); }
};
struct ValidDeleter {
  void operator()(xmlValidCtxt *context) const { xmlFreeValidCtxt(context); }
};
struct ParserDeleter {
  void operator()(xmlParserCtxt *context) const { xmlFreeParserCtxt(context); }
};

// A null name, as a declaration may lack one, counts as unknown.
bool known_root(const xmlChar *name) {
  return name != nullptr && (xmlStrEqual(name, BAD_CAST root_input) || xmlStrEqual(name, BAD_CAST root_output) ||
                             xmlStrEqual(name, BAD_CAST root_archive));
}

// Entity references would pull in text from declarations we refuse to
// load; XInclude nodes would do the same once processed.
bool has_foreign_nodes(xmlNode *node) {
  // Walks the node and its following siblings, and recurses into the children of elements, so a
  // call on the root covers the whole tree.
  for (xmlNode *child = node; child != nullptr; child = child->next) {
    switch (child->type) {
      case XML_ENTITY_REF_NODE:
      case XML_ENTITY_NODE:
      case XML_ENTITY_DECL:
      case XML_XINCLUDE_START:
      case XML_XINCLUDE_END:
        return true;
      case XML_ELEMENT_NODE:
        if (has_foreign_nodes(child->children)) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// The document type declaration must be ours and only ours.
bool check_doctype(xmlDoc *doc, const char *label) {
  // libxml2 keeps the DOCTYPE declaration as the internal subset, even when it has no declarations
  // between brackets.
  xmlDtd *dtd = doc->intSubset;
  if (dtd == nullptr) {
    std::fprintf(stderr, "%s has no document type declaration\n", label);
    return false;
  }
  if (!known_root(dtd->name)) {
    std::fprintf(stderr, "%s declares an unknown document type %s\n", label,
                 dtd->name != nullptr ? reinterpret_cast<const char *>(dtd->name) : "(none)");
    return false;
  }
  // ExternalID is set by a PUBLIC identifier. Only the SYSTEM form with the exact identifier
  // passes, which is the form Writer::start_document produces.
  if (dtd->ExternalID != nullptr || dtd->SystemID == nullptr ||
      !xmlStrEqual(dtd->SystemID, BAD_CAST QEL_XML_DTD_SYSTEM_ID)) {
    std::fprintf(stderr, "%s must name the document type definition %s and no other\n", label,
                 QEL_XML_DTD_SYSTEM_ID);
    return false;
  }
  if (dtd->children != nullptr || doc->extSubset != nullptr) {
    std::fprintf(stderr, "%s carries declarations of its own (an internal subset), which are not accepted\n", label);
    return false;
  }
  xmlNode *root = xmlDocGetRootElement(doc);
  // Both names must agree: a declared type that is known does not help if the root element is
  // another one.
  if (root != nullptr && !xmlStrEqual(root->name, dtd->name)) {
    std::fprintf(stderr, "%s has root element %s but declares %s\n", label, reinterpret_cast<const char *>(root->name),
                 reinterpret_cast<const char *>(dtd->name));
    return false;
  }
  if (root != nullptr && has_foreign_nodes(root)) {
    std::fprintf(stderr, "%s contains entity references, which are not accepted\n", label);
    return false;
  }
  return true;
}

// Parsing the installed DTD costs more than validating a small document,
// and cache searches validate one key text per stored group: the first DTD
// that parses is kept for the process (released by the static's deleter at
// exit); a failure is retried, and reported, on every call. Validation
// builds the content models into the DTD on first use, so one validation
// runs at a time.
std::mutex installed_dtd_mutex;
std::unique_ptr<xmlDtd, DtdDeleter> installed_dtd;

bool validate_against_installed_dtd(xmlDoc *doc) {
  // Held until the function returns, so it covers loading the DTD as well as the validation that
  // may still change it.
  std::lock_guard lock(installed_dtd_mutex);
  if (installed_dtd == nullptr) {
    std::string path = installed_dtd_path();
    // installed_dtd_path has already printed the reason. Nothing is cached here, so the next call
    // looks again.
    if (path.empty()) return false;
    installed_dtd.reset(xmlParseDTD(nullptr, BAD_CAST path.c_str()));
    if (installed_dtd == nullptr) {
      std::fprintf(stderr, "Could not read the document type definition %s\n", path.c_str());
      return false;
    }
  }
  std::unique_ptr<xmlValidCtxt, ValidDeleter> context(xmlNewValidCtxt());
  if (context == nullptr) return false;
  // libxml2 returns 1 for a valid document.
  return xmlValidateDtd(context.get(), doc, installed_dtd.get()) == 1;
}

// The one body of both readers: read parses the document with the given
// context; label names it in messages.
template <typename Read>
DocPtr parse_validated(const char *label, Read read) {
  std::unique_ptr<xmlParserCtxt, ParserDeleter> context(xmlNewParserCtxt());
  if (context == nullptr) {
    std::fprintf(stderr, "xmlNewParserCtxt error\n");
    return nullptr;
  }
  // The document is owned from here on, so each early return below frees it.
  DocPtr doc(read(context.get()));
  if (doc == nullptr || !context->wellFormed) {
    std::fprintf(stderr, "xmlCtxtReadFile error for %s\n", label);
    return nullptr;
  }
  // The order matters: check_doctype first makes sure that the document names the installed DTD
  // and brings no declarations of its own, and only then is it validated. Both steps must pass
  // before a caller sees the document.
  if (!check_doctype(doc.get(), label) || !validate_against_installed_dtd(doc.get())) {
    std::fprintf(stderr, "Error validating %s\n", label);
    return nullptr;
  }
  return doc;
}

}  // namespace

// xmlCheckVersion returns nothing, so a mismatch can be reported but does not stop the parse that
// follows.
void check_library_version() { xmlCheckVersion(20901); }

// Goes from the system identifier through the catalog to a URI, and from there to a local path. An
// empty string means failure, and the message has been printed by then, so callers need not add
// one.
std::string installed_dtd_path() {
  if (!catalog_ready()) {
    std::fprintf(stderr, "The XML catalog is not in place: qel_xmlLoadCatalog must succeed first\n");
    return {};
  }
  xmlChar *uri = xmlCatalogResolveURI(BAD_CAST QEL_XML_DTD_SYSTEM_ID);
  if (uri == nullptr) {
    std::fprintf(stderr, "The XML catalog does not resolve %s\n", QEL_XML_DTD_SYSTEM_ID);
    return {};
  }
  gchar *path = g_filename_from_uri(reinterpret_cast<const char *>(uri), nullptr, nullptr);
  // The URI comes from libxml2 and the path from GLib, so each is released by its own library's
  // function.
  xmlFree(uri);
  if (path == nullptr) {
    std::fprintf(stderr, "The XML catalog maps %s to a location that is not a local file\n", QEL_XML_DTD_SYSTEM_ID);
    return {};
  }
  std::string result(path);
  g_free(path);
  if (!g_file_test(result.c_str(), G_FILE_TEST_IS_REGULAR)) {
    std::fprintf(stderr, "The document type definition %s is missing\n", result.c_str());
    return {};
  }
  return result;
}

// The path doubles as the label in messages.
DocPtr parse_file_validated(const char *path) {
  check_library_version();
  return parse_validated(path, [path](xmlParserCtxt *context) {
    return xmlCtxtReadFile(context, path, nullptr, parse_options);
  });
}

DocPtr parse_memory_validated(const char *text, std::size_t length, const char *label) {
  check_library_version();
  // libxml2 takes the length as an int. Without this test a larger size would be changed by the
  // cast below and the wrong number of bytes would be read.
  if (length > static_cast<std::size_t>(G_MAXINT)) {
    std::fprintf(stderr, "xmlCtxtReadFile error for %s\n", label);
    return nullptr;
  }
  return parse_validated(label, [text, length](xmlParserCtxt *context) {
    return xmlCtxtReadMemory(context, text, static_cast<int>(length), "weirdness.xml", nullptr, parse_options);
  });
}

// A null root_name accepts any root element. The returned node belongs to doc and must not be used
// after doc is freed.
xmlNode *document_root(xmlDoc *doc, const char *root_name, const char *label) {
  xmlNode *root = xmlDocGetRootElement(doc);
  if (root == nullptr) {
    std::fprintf(stderr, "Error getting root element in file %s\n", label);
    return nullptr;
  }
  if (root_name != nullptr && !xmlStrEqual(root->name, BAD_CAST root_name)) {
    std::fprintf(stderr, "XML document is %s of wrong type, expected %s\n", label, root_name);
    return nullptr;
  }
  return root;
}

// ---- numbers ----

namespace {

// g_ascii_formatd writes a decimal point whatever the locale; printf would write a comma in some,
// which parse_double would then refuse.
std::string format_ascii(const char *format, double value) {
  char buffer[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(buffer, sizeof buffer, format, value);
  return buffer;
}

const char *skip_blanks(const char *text) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') text++;
  return text;
}

}  // namespace

// "%g" keeps six significant digits: 0.5 becomes "0.5", but 1234567 becomes "1.23457e+06", so
// large values do not come back exactly.
std::string format_g(double value) { return format_ascii("%g", value); }
std::string format_fixed1(double value) { return format_ascii("%.1f", value); }
std::string format_fixed0(double value) { return format_ascii("%.0f", value); }

// The whole text must be one number, with blanks allowed around it: " 1.5 " gives 1.5, while
// "1.5x", an empty text and a null give nothing.
std::optional<double> parse_double(const xmlChar *text, bool allow_non_finite) {
  if (text == nullptr) return std::nullopt;
  const char *start = skip_blanks(reinterpret_cast<const char *>(text));
  if (*start == '\0') return std::nullopt;
  char *end = nullptr;
  errno = 0;
  double value = g_ascii_strtod(start, &end);
  if (end == start || *skip_blanks(end) != '\0') return std::nullopt;
  // Covers "nan" and "inf" written out as well as overflow: "1e999" reads as infinity and is
  // refused unless the caller allows it.
  if (!allow_non_finite && !std::isfinite(value)) return std::nullopt;
  return value;
}

// Both bounds are inclusive: with min 1 and max 10, "10" is accepted and "11" is not. "12.0" is
// refused too, since parsing stops at the point and the rest is not blank.
std::optional<long> parse_long(const xmlChar *text, long min, long max) {
  if (text == nullptr) return std::nullopt;
  const char *start = skip_blanks(reinterpret_cast<const char *>(text));
  if (*start == '\0') return std::nullopt;
  char *end = nullptr;
  // The conversion sets errno on overflow but does not clear it on success, so a leftover ERANGE
  // would make a good number fail below.
  errno = 0;
  gint64 value = g_ascii_strtoll(start, &end, 10);
  if (end == start || errno == ERANGE || *skip_blanks(end) != '\0') return std::nullopt;
  // Compared as 64-bit values before the cast, so the cast cannot lose digits where long is
  // narrower.
  if (value < min || value > max) return std::nullopt;
  return static_cast<long>(value);
}

// ---- nodes ----

bool is_element(const xmlNode *node, const char *name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name);
}

// Starts with node itself, so passing a parent's children pointer gives its first child element.
// next_element goes on from there, and both give null at the end of the list or for a null node.
xmlNode *first_element(xmlNode *node) {
  while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

xmlNode *next_element(xmlNode *node) { return node == nullptr ? nullptr : first_element(node->next); }

// xmlNodeGetContent joins the text of all descendants, not just the direct text. No content gives
// an empty string, which parse_double and parse_long turn into nothing.
std::string node_text(xmlNode *node) {
  xmlChar *content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string text(reinterpret_cast<const char *>(content));
  xmlFree(content);
  return text;
}

// An attribute that is present but empty gives an empty string, so callers can tell it from a
// missing one.
std::optional<std::string> attribute(xmlNode *node, const char *name) {
  xmlChar *value = xmlGetProp(node, BAD_CAST name);
  if (value == nullptr) return std::nullopt;
  std::string text(reinterpret_cast<const char *>(value));
  xmlFree(value);
  return text;
}

// A missing attribute and one that is not a number both give nothing; use attribute to tell them
// apart.
std::optional<double> attribute_double(xmlNode *node, const char *name, bool allow_non_finite) {
  auto text = attribute(node, name);
  if (!text) return std::nullopt;
  return parse_double(BAD_CAST text->c_str(), allow_non_finite);
}

std::optional<long> attribute_long(xmlNode *node, const char *name, long min, long max) {
  auto text = attribute(node, name);
  if (!text) return std::nullopt;
  return parse_long(BAD_CAST text->c_str(), min, max);
}

std::optional<double> element_double(xmlNode *node, bool allow_non_finite) {
  // The temporary string lives until parse_double has returned, so the pointer stays valid for the
  // call.
  return parse_double(BAD_CAST node_text(node).c_str(), allow_non_finite);
}

std::optional<long> element_long(xmlNode *node, long min, long max) {
  return parse_long(BAD_CAST node_text(node).c_str(), min, max);
}

// ---- writer ----

void print_message(std::string_view message) {
  if (!message.empty()) std::fwrite(message.data(), 1, message.size(), stderr);
}

// The message is printed only on failure, and an empty one keeps the failure silent. The other
// checked writer functions work the same way.
bool start_element(xmlTextWriterPtr writer, const char *name, std::string_view message) {
  if (xmlTextWriterStartElement(writer, BAD_CAST name) >= 0) return true;
  print_message(message);
  return false;
}

bool end_element(xmlTextWriterPtr writer, std::string_view message) {
  if (xmlTextWriterEndElement(writer) >= 0) return true;
  print_message(message);
  return false;
}

bool write_attribute(xmlTextWriterPtr writer, const char *name, const std::string &value, std::string_view message) {
  // xml_safe_text replaces characters XML cannot hold; escaping of "<", "&" and quotes is left to
  // libxml2, so values must be passed unescaped.
  if (xmlTextWriterWriteAttribute(writer, BAD_CAST name, BAD_CAST xml_safe_text(value).c_str()) >= 0) return true;
  print_message(message);
  return false;
}

bool write_element(xmlTextWriterPtr writer, const char *name, const std::string &value, std::string_view message) {
  if (xmlTextWriterWriteElement(writer, BAD_CAST name, BAD_CAST xml_safe_text(value).c_str()) >= 0) return true;
  print_message(message);
  return false;
}

// libxml2 expects the number of bytes taken, or -1 for an error. A failed file write therefore
// shows up in the writer calls or in the flush in finish.
int Writer::write_callback(void *context, const char *bytes, int length) {
  auto *self = static_cast<Writer *>(context);
  if (length <= 0) return 0;
  return self->file_->write(bytes, static_cast<std::size_t>(length)) ? length : -1;
}

// Closing must not commit the file: libxml2 also calls this when the destructor frees the writer
// of an abandoned document. Only finish commits.
int Writer::close_callback(void *) { return 0; }

static void set_indent(xmlTextWriterPtr writer) {
  xmlTextWriterSetIndent(writer, 1);
  xmlTextWriterSetIndentString(writer, BAD_CAST "  ");
}

std::unique_ptr<Writer> Writer::to_file(const char *path, int gzip_level) {
  std::unique_ptr<Writer> writer(new Writer());
  writer->path_ = path;
  writer->file_ = std::make_unique<AtomicFile>(path, gzip_level);
  if (!writer->file_->is_open()) return nullptr;
  // The callback keeps the bare Writer pointer, so the object must stay at its address; moving the
  // unique_ptr does not change that.
  xmlOutputBufferPtr out = xmlOutputBufferCreateIO(write_callback, close_callback, writer.get(), nullptr);
  if (out != nullptr) writer->writer_ = xmlNewTextWriter(out);
  if (writer->writer_ == nullptr) {
    // A text writer takes over the output buffer once it is created. If that failed, the buffer is
    // still ours to close.
    if (out != nullptr) xmlOutputBufferClose(out);
    std::fprintf(stderr, "Error calling xmlNewTextWriterDoc\n");
    return nullptr;
  }
  set_indent(writer->writer_);
  return writer;
}

// The buffer stays owned by the Writer and is not freed with the text writer, so text can still
// read it after finish.
std::unique_ptr<Writer> Writer::to_memory() {
  std::unique_ptr<Writer> writer(new Writer());
  writer->buffer_ = xmlBufferCreate();
  if (writer->buffer_ != nullptr) writer->writer_ = xmlNewTextWriterMemory(writer->buffer_, 0);
  if (writer->writer_ == nullptr) {
    std::fprintf(stderr, "Error calling xmlNewTextWriterDoc\n");
    return nullptr;
  }
  set_indent(writer->writer_);
  return writer;
}

// The text writer goes first because freeing it can push pending output into the buffer or,
// through write_callback, into the file object. After finish writer_ is null and only the buffer
// is left to free.
Writer::~Writer() {
  if (writer_ != nullptr) xmlFreeTextWriter(writer_);
  if (buffer_ != nullptr) xmlBufferFree(buffer_);
}

// Must come before any element. The declaration written here has to satisfy check_doctype, so root
// should be one of the known root names and match the element started next.
bool Writer::start_document(const char *root) {
  if (xmlTextWriterStartDocument(writer_, nullptr, nullptr, nullptr) < 0) {
    std::fprintf(stderr, "Error at xmlTextWriterStartDocument\n");
    return false;
  }
  // Indenting would split the declaration over two lines.
  xmlTextWriterSetIndent(writer_, 0);
  // The null is the public identifier; check_doctype refuses documents that have one.
  if (xmlTextWriterStartDTD(writer_, BAD_CAST root, nullptr, BAD_CAST QEL_XML_DTD_SYSTEM_ID) < 0) {
    std::fprintf(stderr, "Error starting DTD\n");
    return false;
  }
  // With indenting off no line break follows the declaration, so it is written by hand.
  if (xmlTextWriterEndDTD(writer_) < 0 || xmlTextWriterWriteRaw(writer_, BAD_CAST "\n") < 0) {
    std::fprintf(stderr, "Error ending DTD\n");
    return false;
  }
  xmlTextWriterSetIndent(writer_, 1);
  return true;
}

// Ends the document, closing elements still open, and for a file makes the result final. Call it
// once and write nothing afterwards, since writer_ is null from then on.
bool Writer::finish() {
  if (xmlTextWriterEndDocument(writer_) < 0) {
    std::fprintf(stderr, "Error ending document\n");
    return false;
  }
  bool flushed = xmlTextWriterFlush(writer_) >= 0;
  // Freed before the commit, so that output libxml2 still holds has reached the file by then.
  xmlFreeTextWriter(writer_);
  writer_ = nullptr;
  // A memory writer has no file to commit, so the flush alone decides.
  if (file_ == nullptr) return flushed;
  // One line per failure: the file reports what went wrong itself.
  if (!flushed || !file_->commit()) {
    if (!file_->reported()) std::fprintf(stderr, "Could not write to %s: the document is incomplete\n", path_.c_str());
    return false;
  }
  return true;
}

// Gives an empty string for a file writer. Call it after finish, as earlier the buffer may lack
// pending output and closing tags.
std::string Writer::text() const {
  if (buffer_ == nullptr) return {};
  return std::string(reinterpret_cast<const char *>(xmlBufferContent(buffer_)),
                     static_cast<std::size_t>(xmlBufferLength(buffer_)));
}

}  // namespace qel::files
