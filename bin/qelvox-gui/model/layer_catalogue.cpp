/*
 * Keeps named layers in one key file in the configuration directory, a group per name with the
 * keys Z, weight, density and thickness. Listing, reading, storing and removing each load the file
 * afresh, so no catalogue stays in memory between calls. Storing and removing change the loaded
 * copy and then write the whole file back. A layer read from the file must pass the rules for
 * layers before it is handed out. Failures to load or write the file are reported on stderr and
 * told to the caller by null or 0.
 */
#include "model/layer_catalogue.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "model/preferences.h"
#include "qel_aux.h"

namespace {

struct KeyFileDeleter {
  void operator()(GKeyFile *keyfile) const { g_key_file_free(keyfile); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// The file is rewritten from the loaded copy, so comments and translations not kept at loading
// would vanish at the next store or removal.
constexpr GKeyFileFlags load_flags =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

// Holds the file name for the length of one function and frees it on every return path.
struct Path {
  char *text = qelvox_gui_get_user_defined_layer_filename();
  ~Path() { g_free(text); }
};

KeyFilePtr load_catalogue(const char *path) {
  KeyFilePtr keyfile(g_key_file_new());
  if (!g_key_file_load_from_file(keyfile.get(), path, load_flags, nullptr)) return nullptr;
  return keyfile;
}

bool write_catalogue(GKeyFile *keyfile, const char *path) {
  gsize length = 0;
  gchar *text = g_key_file_to_data(keyfile, &length, nullptr);
  GError *error = nullptr;
  // GLib writes a temporary file and renames it over the target, so a write that fails partway
  // does not leave a truncated catalogue.
  const gboolean written = g_file_set_contents(path, text, static_cast<gssize>(length), &error);
  g_free(text);
  if (!written) {
    std::fprintf(stderr, "Could not write %s: %s\n", path, error->message);
    g_error_free(error);
  }
  return written;
}

// The rule every layer of an input obeys: atomic numbers 1 to 94, mass
// fractions 0 to 1 with a positive sum, positive density and thickness.
const char *layer_rule_broken(int n, const int *Z, const double *weight, double density, double thickness) {
  double sum = 0;
  for (int i = 0; i < n; i++) {
    if (Z[i] < 1 || Z[i] > 94) return "an atomic number outside 1 to 94";
    // The tests are written as negated conditions so that NaN, which fails every comparison, is
    // refused too.
    if (!(weight[i] >= 0 && weight[i] <= 1)) return "a mass fraction outside 0 to 1";
    sum += weight[i];
  }
  // The sum need not be 1: fractions 0.2 and 0.3 pass. All zeros, or no elements, are refused.
  if (!(sum > 0)) return "mass fractions that do not sum to a positive value";
  if (!(density > 0)) return "a density that is not positive";
  if (!(thickness > 0)) return "a thickness that is not positive";
  return nullptr;
}

}  // namespace

// The name becomes a group header between square brackets on one line, so brackets and control
// characters, line breaks among them, cannot be part of it.
bool qelvox_gui_is_layer_name_storable(const char *layer_name) {
  if (layer_name == nullptr || *layer_name == '\0' || !g_utf8_validate(layer_name, -1, nullptr)) return false;
  for (const char *p = layer_name; *p; p++) {
    if (*p == '[' || *p == ']' || g_ascii_iscntrl(*p)) return false;
  }
  return true;
}

// The caller owns the returned string and releases it with g_free.
char *qelvox_gui_get_user_defined_layer_filename() {
  return g_build_filename(qelvox_gui_config_dir().c_str(), "user-defined-layers.ini", nullptr);
}

// Null means the catalogue could not be loaded; a catalogue without groups gives an empty,
// null-terminated array. The caller frees the array with g_strfreev.
char **qelvox_gui_get_user_defined_layer_names() {
  Path path;
  KeyFilePtr keyfile = load_catalogue(path.text);
  if (!keyfile) {
    std::fprintf(stderr, "%s does not exist or could not be opened\n", path.text);
    return nullptr;
  }
  gsize n = 0;
  gchar **names = g_key_file_get_groups(keyfile.get(), &n);
  // The order is by bytes, so capitals precede small letters: "Zinc" comes before "air".
  if (n >= 2) std::sort(names, names + n, [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
  return names;
}

qel_layer *qelvox_gui_get_user_defined_layer(const char *layer_name) {
  Path path;
  KeyFilePtr keyfile = load_catalogue(path.text);
  if (!keyfile) {
    std::fprintf(stderr, "%s does not exist or could not be opened\n", path.text);
    return nullptr;
  }
  GKeyFile *file = keyfile.get();
  if (!g_key_file_has_group(file, layer_name)) {
    std::fprintf(stderr, "Layer %s does not exist\n", layer_name);
    return nullptr;
  }
  gsize nZ = 0, nweight = 0;
  // The smart pointers free the arrays on each early return below.
  std::unique_ptr<gint, decltype(&g_free)> Z(g_key_file_get_integer_list(file, layer_name, "Z", &nZ, nullptr),
                                             g_free);
  if (!Z || nZ == 0) {
    std::fprintf(stderr, "Error reading Z in layer %s\n", layer_name);
    return nullptr;
  }
  std::unique_ptr<gdouble, decltype(&g_free)> weight(
      g_key_file_get_double_list(file, layer_name, "weight", &nweight, nullptr), g_free);
  if (!weight || nweight == 0) {
    std::fprintf(stderr, "Error reading weight in layer %s\n", layer_name);
    return nullptr;
  }
  // The lengths must match before the rule check, which walks both arrays with the single count
  // taken from Z.
  if (nZ != nweight) {
    std::fprintf(stderr, "Inconsistent lengths of Z and weight for layer %s\n", layer_name);
    return nullptr;
  }
  // A returned 0 could be a stored value or a failure, so the error tells them apart. It is still
  // null at the thickness call, as GLib requires, because a density error returns first.
  GError *error = nullptr;
  const double density = g_key_file_get_double(file, layer_name, "density", &error);
  if (error) {
    g_error_free(error);
    std::fprintf(stderr, "Could not read density of layer %s\n", layer_name);
    return nullptr;
  }
  const double thickness = g_key_file_get_double(file, layer_name, "thickness", &error);
  if (error) {
    g_error_free(error);
    std::fprintf(stderr, "Could not read thickness of layer %s\n", layer_name);
    return nullptr;
  }
  const int n = static_cast<int>(nZ);
  // The file can be edited by hand, so its values are checked again on reading.
  if (const char *broken = layer_rule_broken(n, Z.get(), weight.get(), density, thickness)) {
    std::fprintf(stderr, "Layer %s is not a valid layer: it has %s\n", layer_name, broken);
    return nullptr;
  }
  auto *layer = g_new0(qel_layer, 1);
  layer->n_elements = n;
  // Z and weight are freed when this function returns, so the layer gets duplicates of its own.
  layer->Z = static_cast<int *>(qel_memdup(Z.get(), sizeof(int) * nZ));
  layer->weight = static_cast<double *>(qel_memdup(weight.get(), sizeof(double) * nweight));
  layer->density = density;
  layer->thickness = thickness;
  return layer;
}

int qelvox_gui_add_user_defined_layer(qel_layer *layer, const char *layer_name) {
  // GLib refuses such group names without a word; the layer would be lost
  // while the store reported success.
  if (!qelvox_gui_is_layer_name_storable(layer_name)) {
    std::fprintf(stderr, "Layer name %s cannot be stored: it must not be empty nor hold [ or ]\n",
                 layer_name ? layer_name : "(none)");
    return 0;
  }
  Path path;
  KeyFilePtr keyfile = load_catalogue(path.text);
  if (!keyfile) {
    std::fprintf(stderr, "%s does not exist or could not be opened\nTrying to create it...\n", path.text);
    keyfile.reset(g_key_file_new());
    // With neither group nor key given, the comment goes to the top of the file.
    g_key_file_set_comment(keyfile.get(), nullptr, nullptr, "Modify this file at your own risk!", nullptr);
    gchar *dir = g_path_get_dirname(path.text);
    // Writing the file does not create directories, so a missing one is made here; one that
    // already exists counts as success.
    const int made = g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    if (made != 0) return 0;
  }
  GKeyFile *file = keyfile.get();
  // Setting the keys creates the group when needed. A layer already stored under this name has its
  // four values replaced.
  g_key_file_set_integer_list(file, layer_name, "Z", layer->Z, static_cast<gsize>(layer->n_elements));
  g_key_file_set_double_list(file, layer_name, "weight", layer->weight, static_cast<gsize>(layer->n_elements));
  g_key_file_set_double(file, layer_name, "density", layer->density);
  g_key_file_set_double(file, layer_name, "thickness", layer->thickness);
  return write_catalogue(file, path.text) ? 1 : 0;
}

int qelvox_gui_remove_user_defined_layer(const char *layer_name) {
  Path path;
  KeyFilePtr keyfile = load_catalogue(path.text);
  if (!keyfile) {
    std::fprintf(stderr, "%s does not exist or could not be opened\n", path.text);
    return 0;
  }
  // An unknown name ends here, before the write, and leaves the file as it was.
  if (!g_key_file_remove_group(keyfile.get(), layer_name, nullptr)) {
    std::fprintf(stderr, "Layer %s does not exist in %s\n", layer_name, path.text);
    return 0;
  }
  return write_catalogue(keyfile.get(), path.text) ? 1 : 0;
}
