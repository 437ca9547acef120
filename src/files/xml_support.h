#pragma once
// Shared machinery of the three XML file kinds: the one validating parse
// that every reader goes through, locale-independent numbers, node access
// and a checked text writer into a file, a string or a buffer.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/atomic_file.h"
#include "files/text_safety.h"

namespace qel::files {

inline constexpr const char *root_input = "qelvox";
inline constexpr const char *root_output = "qelvox-results";
inline constexpr const char *root_archive = "qelvox-archive";

struct DocDeleter {
  void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// The one parse of every reader. The document must declare one of the
// three root names with exactly our system identifier, carry no internal
// subset and no entity references, and validate against the installed
// document type definition found through the catalog. No network access,
// no external entity is ever loaded. label names the document in
// messages (a path, or the text itself for in-memory documents).
DocPtr parse_file_validated(const char *path);
DocPtr parse_memory_validated(const char *text, std::size_t length, const char *label);

// The document's root element when it is named root_name (any name when
// root_name is null); nullptr after a message naming label.
xmlNode *document_root(xmlDoc *doc, const char *root_name, const char *label);

// The installed document type definition as the catalog resolves it;
// empty (with a message) when the catalog is not in place.
std::string installed_dtd_path();

// Runs the XML library's check against the oldest version we support.
void check_library_version();

// Numbers as the files hold them: a point as decimal separator whatever
// the locale, the whole text one number (surrounding blanks allowed).
std::string format_g(double value);
std::string format_fixed1(double value);
std::string format_fixed0(double value);
std::optional<double> parse_double(const xmlChar *text, bool allow_non_finite = false);
std::optional<long> parse_long(const xmlChar *text, long min, long max);

// Node access.
bool is_element(const xmlNode *node, const char *name);
xmlNode *first_element(xmlNode *node);
xmlNode *next_element(xmlNode *node);
std::string node_text(xmlNode *node);
// The attribute's value, or nullopt when absent.
std::optional<std::string> attribute(xmlNode *node, const char *name);
// The attribute's value as one number; nullopt when absent or not a number.
std::optional<double> attribute_double(xmlNode *node, const char *name, bool allow_non_finite = false);
std::optional<long> attribute_long(xmlNode *node, const char *name, long min, long max);
std::optional<double> element_double(xmlNode *node, bool allow_non_finite = false);
std::optional<long> element_long(xmlNode *node, long min, long max);

// A text writer that indents by two blanks and reports the first failure.
// Every call returns true on success; on failure it prints its message
// (when given) and every later call fails too.
class Writer {
 public:
  // Into a file, replaced only when the whole document was written.
  static std::unique_ptr<Writer> to_file(const char *path, int gzip_level);
  // Into memory, see text().
  static std::unique_ptr<Writer> to_memory();
  ~Writer();
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  xmlTextWriterPtr raw() { return writer_; }

  // XML declaration and document type declaration of the given root.
  bool start_document(const char *root);
  // Ends the document and, for a file, moves it into place.
  bool finish();
  // The document text written to memory (after finish()).
  std::string text() const;

 private:
  Writer() = default;
  static int write_callback(void *context, const char *bytes, int length);
  static int close_callback(void *context);

  xmlTextWriterPtr writer_ = nullptr;
  xmlBufferPtr buffer_ = nullptr;
  std::unique_ptr<AtomicFile> file_;
  std::string path_;
};

// Element writers over a raw text writer. Each returns true on success and
// prints "message" (a full line) on failure.
// Texts pass through xml_safe_text.
bool start_element(xmlTextWriterPtr writer, const char *name, std::string_view message);
bool end_element(xmlTextWriterPtr writer, std::string_view message);
bool write_attribute(xmlTextWriterPtr writer, const char *name, const std::string &value, std::string_view message);
bool write_element(xmlTextWriterPtr writer, const char *name, const std::string &value, std::string_view message);
void print_message(std::string_view message);

// Set up by qel_xmlLoadCatalog: true once the catalog is in place.
bool catalog_ready();

}  // namespace qel::files
