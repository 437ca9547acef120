// The XML catalog: maps the directory of our fixed system identifier onto
// the installed share directory, so that validation never needs the
// network. Built in memory once per process from the registry's answer.

#include <glib.h>
#include <libxml/catalog.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "files/xml_support.h"
#include "qel_registry_win.h"
#include "qel_xml.h"

namespace {

enum class CatalogState { not_tried, ready, failed };

std::mutex catalog_mutex;
CatalogState catalog_state = CatalogState::not_tried;

// 1 when the catalog went in; a failure to reach the registry may be
// retried, a catalog that could not be filled stays failed.
int install_catalog() {
  char *share = nullptr;
  if (qel_registry_win_query(QEL_REGISTRY_WIN_SHARE, &share) == 0) return 0;
  std::string directory(share);
  g_free(share);
  if (directory.empty() || directory.back() != '/') directory += '/';
  gchar *uri = g_filename_to_uri(directory.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    std::fprintf(stderr, "Could not add catalog rewriteURI\n");
    catalog_state = CatalogState::failed;
    return 0;
  }
  // A new, empty default catalog: no system catalog is consulted.
  if (xmlCatalogAdd(BAD_CAST "catalog", nullptr, nullptr) != 0) std::fprintf(stderr, "Could not add catalog\n");
  int status = xmlCatalogAdd(BAD_CAST "rewriteURI", BAD_CAST QEL_XML_DTD_DIRECTORY, BAD_CAST uri);
  g_free(uri);
  if (status != 0) {
    std::fprintf(stderr, "Could not add catalog rewriteURI\n");
    catalog_state = CatalogState::failed;
    return 0;
  }
  catalog_state = CatalogState::ready;
  return 1;
}

}  // namespace

namespace qel::files {

bool catalog_ready() {
  std::lock_guard lock(catalog_mutex);
  return catalog_state == CatalogState::ready;
}

}  // namespace qel::files

extern "C" int qel_xmlLoadCatalog(void) {
  std::lock_guard lock(catalog_mutex);
  switch (catalog_state) {
    case CatalogState::ready:
      return 1;
    case CatalogState::failed:
      std::fprintf(stderr, "The XML catalog could not be set up\n");
      return 0;
    case CatalogState::not_tried:
      break;
  }
  return install_catalog();
}
