/*
 * Reads and stores settings in a GLib key file. A get or set call first loads the file, creating
 * it with every default when it cannot be loaded, then finds the entry by kind: plain switches
 * through one table, the other kinds through cases of their own. When a read finds a key absent or
 * unparsable, it puts the default into the key file and writes that back before reporting success.
 * A value that parses but names no known unit, radionuclide or page is refused instead, and the
 * file is left alone. No settings are cached between calls.
 */
#include "model/preferences.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "qel_pht.h"

// Indexed by the ACTIVITY_UNIT_ constants, so the order must match them. The strings themselves
// are stored in the file and compared exactly on reading.
const char *const activity_units[4] = {"mCi", "Ci", "GBq", "Bq"};

// The closing nullptr is required: g_strv_length and g_strdupv walk the array until they meet it.
const char *const qelvox_download_locations[] = {"https://qelvox.invalid/downloads",
                                                 "https://mirror.qelvox.invalid/downloads", nullptr};

namespace {

// Group and key names are the file's format. After renaming one, values stored under the old name
// are no longer found and the default takes their place.
constexpr const char *prefs_group = "Preferences";
constexpr const char *ebel_group = "Ebel last used";
constexpr const char *nuclide_group = "Radionuclide last used";
constexpr const char *sources_group = "Sources last used";
constexpr const char *top_comment = "Modify this file at your own risk!";

// Ties the key file to its scope, so the many early returns in the get and set paths need no
// explicit g_key_file_free.
struct KeyFileDeleter {
  void operator()(GKeyFile *keyfile) const { g_key_file_free(keyfile); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// Links a preference kind to its key in the "Preferences" group and to the value used when that
// key cannot be read.
struct BoolKey {
  int kind;
  const char *key;
  gboolean fallback;
};
// Reading, storing and the creation of a default file all go through this table, so a new switch
// needs just its constant and a row here. A kind without a row falls through to the switch
// statements in the get and set functions.
constexpr BoolKey bool_keys[] = {
    {QELVOX_GUI_PREFS_CHECK_FOR_UPDATES, "Check for updates", TRUE},
    {QELVOX_GUI_PREFS_M_LINES, "M lines", TRUE},
    {QELVOX_GUI_PREFS_RAD_CASCADE, "Radiative cascade", TRUE},
    {QELVOX_GUI_PREFS_NONRAD_CASCADE, "Non-radiative cascade", TRUE},
    {QELVOX_GUI_PREFS_VARIANCE_REDUCTION, "Variance reduction", TRUE},
    {QELVOX_GUI_PREFS_PILE_UP, "Pile-up", FALSE},
    {QELVOX_GUI_PREFS_POISSON, "Poisson noise", FALSE},
    {QELVOX_GUI_PREFS_ESCAPE_PEAKS, "Escape peaks", TRUE},
    {QELVOX_GUI_PREFS_ADVANCED_COMPTON, "Advanced Compton", FALSE},
    {QELVOX_GUI_PREFS_OPENCL, "OpenCL", FALSE},
};

// nullptr is an ordinary answer: it tells the caller that the kind is not a plain switch.
const BoolKey *bool_key(int kind) {
  for (const BoolKey &key : bool_keys) {
    if (key.kind == kind) return &key;
  }
  return nullptr;
}

constexpr const char *download_key = "Download locations";
constexpr const char *custom_response_key = "Custom detector response";

// The tube's keys in the order of the record.
enum class EbelType { real, integer, boolean, text };
// Describes one field of qel_ebel_parameters by its byte offset. The type selects the cast used at
// that offset, so it must agree with the field's declared type. real_default also carries the
// defaults of integers and booleans; text_default is used for text alone.
struct EbelKey {
  const char *key;
  EbelType type;
  std::size_t offset;
  double real_default;
  const char *text_default;
};
#define QEL_EBEL(key, type, field, value, text) {key, EbelType::type, offsetof(qel_ebel_parameters, field), value, text}
// Drives the defaults, the reading and the writing of the tube record alike. A field of the record
// without a row here would be neither stored nor restored.
const EbelKey ebel_keys[] = {
    QEL_EBEL("Tube voltage", real, tube_voltage, 40, nullptr),
    QEL_EBEL("Tube current", real, tube_current, 1, nullptr),
    QEL_EBEL("Tube solid angle", real, tube_solid_angle, 1e-10, nullptr),
    QEL_EBEL("Tube alpha", real, alpha, 60, nullptr),
    QEL_EBEL("Tube beta", real, beta, 60, nullptr),
    QEL_EBEL("Tube interval width", real, interval_width, 0.1, nullptr),
    QEL_EBEL("Tube anode element", integer, anode_Z, 47, nullptr),
    QEL_EBEL("Tube anode density", real, anode_rho, 10.5, nullptr),
    QEL_EBEL("Tube anode thickness", real, anode_thickness, 0.0002, nullptr),
    QEL_EBEL("Tube window element", integer, window_Z, 4, nullptr),
    QEL_EBEL("Tube window density", real, window_rho, 1.848, nullptr),
    QEL_EBEL("Tube window thickness", real, window_thickness, 0.0125, nullptr),
    QEL_EBEL("Tube filter element", integer, filter_Z, 2, nullptr),
    QEL_EBEL("Tube filter density", real, filter_rho, 0.000166, nullptr),
    QEL_EBEL("Tube filter thickness", real, filter_thickness, 0, nullptr),
    QEL_EBEL("Tube transmission mode", boolean, transmission_tube, 0, nullptr),
    QEL_EBEL("Tube transmission efficiency file", text, transmission_efficiency_file, 0, "(None)"),
    QEL_EBEL("Logarithmic plot", boolean, log10_active, 0, nullptr),
};
#undef QEL_EBEL

// Goes with the default unit mCi, so a fresh file describes a source of 100 mCi.
constexpr double nuclide_activity_default = 100;

std::string prefs_file_path() {
  gchar *path = g_build_filename(qelvox_gui_config_dir().c_str(), "preferences.ini", nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

// Copies the library's list, then releases each name and the array with the library's own phtFree.
// A position in the result is the radioNuclide index used in the nuclide record; a null list gives
// an empty result.
std::vector<std::string> radionuclide_names() {
  int n = 0;
  char **list = pht::GetRadioNuclideDataList(&n);
  std::vector<std::string> names;
  for (int i = 0; list != nullptr && i < n; i++) {
    names.emplace_back(list[i]);
    pht::phtFree(list[i]);
  }
  if (list != nullptr) pht::phtFree(list);
  return names;
}

// The group is named except for the general one: "M lines not found in preferences file", but
// "Sources last used Page not found in preferences file".
void not_found(const char *group, const char *key) {
  if (std::strcmp(group, prefs_group) == 0) std::fprintf(stderr, "%s not found in preferences file\n", key);
  else std::fprintf(stderr, "%s %s not found in preferences file\n", group, key);
}

// Replaces the whole file with the key file's present content. g_file_set_contents writes a
// temporary file and renames it, so a failed write leaves the former file in place. It sets error
// exactly when it returns false, which is why the message can be read without a check.
bool write_keyfile(GKeyFile *keyfile, const std::string &path) {
  gsize length = 0;
  gchar *text = g_key_file_to_data(keyfile, &length, nullptr);
  GError *error = nullptr;
  const gboolean written = g_file_set_contents(path.c_str(), text, static_cast<gssize>(length), &error);
  g_free(text);
  if (!written) {
    std::fprintf(stderr, "Could not write %s: %s\n", path.c_str(), error->message);
    g_error_free(error);
  }
  return written;
}

// Changes the key file in memory only; the caller has to write it out. Each field is reached
// through its offset and read as the type its row states.
void set_ebel_record(GKeyFile *keyfile, const qel_ebel_parameters &record) {
  for (const EbelKey &key : ebel_keys) {
    const char *field = reinterpret_cast<const char *>(&record) + key.offset;
    switch (key.type) {
      case EbelType::real:
        g_key_file_set_double(keyfile, ebel_group, key.key, *reinterpret_cast<const double *>(field));
        break;
      case EbelType::integer:
        g_key_file_set_integer(keyfile, ebel_group, key.key, *reinterpret_cast<const int *>(field));
        break;
      case EbelType::boolean:
        g_key_file_set_boolean(keyfile, ebel_group, key.key, *reinterpret_cast<const gboolean *>(field));
        break;
      case EbelType::text:
        // GLib needs a real string here, so a tube without an efficiency file must carry "(None)"
        // and not a null pointer.
        g_key_file_set_string(keyfile, ebel_group, key.key, *reinterpret_cast<char *const *>(field));
        break;
    }
  }
}

// Builds the record from the table. Its text field points at a string literal, so this record must
// not be passed to qelvox_gui_free_ebel_parameters, and a copy handed to a caller needs a
// duplicated string.
qel_ebel_parameters default_ebel_record() {
  qel_ebel_parameters record{};
  for (const EbelKey &key : ebel_keys) {
    char *field = reinterpret_cast<char *>(&record) + key.offset;
    switch (key.type) {
      case EbelType::real: *reinterpret_cast<double *>(field) = key.real_default; break;
      case EbelType::integer: *reinterpret_cast<int *>(field) = static_cast<int>(key.real_default); break;
      case EbelType::boolean: *reinterpret_cast<gboolean *>(field) = key.real_default != 0; break;
      case EbelType::text: *reinterpret_cast<const char **>(field) = key.text_default; break;
    }
  }
  return record;
}

// A file that is there but does not parse keeps the user's settings: it
// is moved aside before the defaults replace it.
void move_unreadable_file_aside(const std::string &path) {
  // On a first start there is no file, hence nothing to keep and no message.
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return;
  std::string aside;
  // Takes the first free name, so earlier copies are not overwritten: preferences.ini.broken, then
  // preferences.ini.broken-2, then preferences.ini.broken-3.
  for (int n = 1;; n++) {
    aside = path + ".broken" + (n == 1 ? std::string() : "-" + std::to_string(n));
    if (!g_file_test(aside.c_str(), G_FILE_TEST_EXISTS)) break;
  }
  if (g_rename(path.c_str(), aside.c_str()) == 0)
    std::fprintf(stderr, "%s could not be read; it was moved to %s and the defaults written\n", path.c_str(),
                 aside.c_str());
  else
    std::fprintf(stderr, "%s could not be read nor moved aside\n", path.c_str());
}

// Steps 1 and 2 of every access: the loaded file, made with every default
// when it cannot be loaded. None when it can be neither loaded nor made.
KeyFilePtr load_prefs() {
  KeyFilePtr keyfile(g_key_file_new());
  const std::string path = prefs_file_path();
  // Every change rewrites the file from this key file, so comments and translated entries must be
  // kept on loading or the next write would drop them.
  const auto flags = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
  if (g_key_file_load_from_file(keyfile.get(), path.c_str(), flags, nullptr)) return keyfile;
  move_unreadable_file_aside(path);
  // Starts from an empty key file, so nothing from the failed load can mix with the defaults.
  keyfile.reset(g_key_file_new());
  if (!qelvox_gui_create_prefs_file(keyfile.get(), qelvox_gui_config_dir().c_str(), path.c_str())) return nullptr;
  return keyfile;
}

// The getter also returns FALSE on failure, so only error tells a stored FALSE from a key that is
// absent or not a boolean. value is assigned after the default has been written, and stays
// untouched when that write fails.
int read_bool(GKeyFile *keyfile, const BoolKey &key, qelvox_prefs_val *value) {
  GError *error = nullptr;
  const gboolean stored = g_key_file_get_boolean(keyfile, prefs_group, key.key, &error);
  if (error == nullptr) {
    value->b = stored;
    return 1;
  }
  g_error_free(error);
  not_found(prefs_group, key.key);
  g_key_file_set_boolean(keyfile, prefs_group, key.key, key.fallback);
  if (!write_keyfile(keyfile, prefs_file_path())) return 0;
  value->b = key.fallback;
  return 1;
}

// Both paths give the caller an array of its own to release with g_strfreev: GLib allocates the
// stored list, and the default list is duplicated.
int read_locations(GKeyFile *keyfile, qelvox_prefs_val *value) {
  GError *error = nullptr;
  gchar **stored = g_key_file_get_string_list(keyfile, prefs_group, download_key, nullptr, &error);
  if (error == nullptr) {
    value->ss = stored;
    return 1;
  }
  g_error_free(error);
  not_found(prefs_group, download_key);
  const gsize n = g_strv_length(const_cast<gchar **>(qelvox_download_locations));
  g_key_file_set_string_list(keyfile, prefs_group, download_key, qelvox_download_locations, n);
  std::printf("Number of locations: %i\n", static_cast<int>(n));
  if (!write_keyfile(keyfile, prefs_file_path())) return 0;
  value->ss = g_strdupv(const_cast<gchar **>(qelvox_download_locations));
  return 1;
}

// The file says "None" where the caller sees a null pointer; qelvox_gui_set_prefs makes the
// opposite translation.
int read_custom_response(GKeyFile *keyfile, qelvox_prefs_val *value) {
  GError *error = nullptr;
  gchar *stored = g_key_file_get_string(keyfile, prefs_group, custom_response_key, &error);
  if (error != nullptr) {
    g_error_free(error);
    not_found(prefs_group, custom_response_key);
    g_key_file_set_string(keyfile, prefs_group, custom_response_key, "None");
    if (!write_keyfile(keyfile, prefs_file_path())) return 0;
    // A heap copy, because the code below frees stored when it equals "None".
    stored = g_strdup("None");
  }
  if (std::strcmp(stored, "None") == 0) {
    g_free(stored);
    stored = nullptr;
  }
  value->s = stored;
  return 1;
}

// Reads the record key by key and collects the gaps, so that a file lacking several keys is
// completed with a single write. Keys that were read keep their values.
int read_ebel(GKeyFile *keyfile, qelvox_prefs_val *value) {
  const qel_ebel_parameters fallback = default_ebel_record();
  auto *record = g_new0(qel_ebel_parameters, 1);
  bool missing = false;
  for (const EbelKey &key : ebel_keys) {
    char *field = reinterpret_cast<char *>(record) + key.offset;
    const char *fallback_field = reinterpret_cast<const char *>(&fallback) + key.offset;
    GError *error = nullptr;
    switch (key.type) {
      case EbelType::real:
        *reinterpret_cast<double *>(field) = g_key_file_get_double(keyfile, ebel_group, key.key, &error);
        break;
      case EbelType::integer:
        *reinterpret_cast<int *>(field) = g_key_file_get_integer(keyfile, ebel_group, key.key, &error);
        break;
      case EbelType::boolean:
        *reinterpret_cast<gboolean *>(field) = g_key_file_get_boolean(keyfile, ebel_group, key.key, &error);
        break;
      case EbelType::text:
        *reinterpret_cast<char **>(field) = g_key_file_get_string(keyfile, ebel_group, key.key, &error);
        break;
    }
    if (error == nullptr) continue;
    g_error_free(error);
    not_found(ebel_group, key.key);
    missing = true;
    // The caller will free this string, so it is duplicated; copying the pointer from fallback
    // would hand out a literal.
    if (key.type == EbelType::text) *reinterpret_cast<char **>(field) = g_strdup(key.text_default);
    else std::memcpy(field, fallback_field, key.type == EbelType::real ? sizeof(double) : sizeof(int));
  }
  if (missing) {
    // Writes all the keys again, which is harmless for those present: the record holds the values
    // just read from them.
    set_ebel_record(keyfile, *record);
    if (!write_keyfile(keyfile, prefs_file_path())) {
      qelvox_gui_free_ebel_parameters(record);
      return 0;
    }
  }
  value->xep = record;
  return 1;
}

// Fills a local record and copies it to the heap only at the end, so the failing returns have no
// record to release. Absent keys receive defaults, while an unknown unit or radionuclide name
// makes the whole read fail.
int read_nuclide(GKeyFile *keyfile, qelvox_prefs_val *value) {
  qel_nuclide_parameters record{};
  bool missing = false;
  GError *error = nullptr;

  record.log10_active = g_key_file_get_boolean(keyfile, nuclide_group, "Logarithmic plot", &error);
  if (error) {
    // Resets error to null as well as freeing it; the variable is passed to the next getter, and
    // GLib requires it to be null there.
    g_clear_error(&error);
    not_found(nuclide_group, "Logarithmic plot");
    record.log10_active = FALSE;
    g_key_file_set_boolean(keyfile, nuclide_group, "Logarithmic plot", FALSE);
    missing = true;
  }
  record.activity = g_key_file_get_double(keyfile, nuclide_group, "Activity", &error);
  if (error) {
    g_clear_error(&error);
    not_found(nuclide_group, "Activity");
    record.activity = nuclide_activity_default;
    g_key_file_set_double(keyfile, nuclide_group, "Activity", nuclide_activity_default);
    missing = true;
  }
  gchar *unit = g_key_file_get_string(keyfile, nuclide_group, "Unit", &error);
  if (error) {
    g_clear_error(&error);
    not_found(nuclide_group, "Unit");
    g_key_file_set_string(keyfile, nuclide_group, "Unit", activity_units[ACTIVITY_UNIT_mCi]);
    record.activityUnit = ACTIVITY_UNIT_mCi;
    missing = true;
  } else {
    // -1 marks "no match yet". With "GBq" in the file the loop leaves 2, the value of
    // ACTIVITY_UNIT_GBq; the comparison is case-sensitive.
    record.activityUnit = -1;
    for (int i = 0; i < 4; i++) {
      if (std::strcmp(unit, activity_units[i]) == 0) record.activityUnit = i;
    }
    g_free(unit);
    // Returns before the write below, so defaults already put into the key file for other keys are
    // not saved either.
    if (record.activityUnit < 0) {
      std::fprintf(stderr, "Could not find a match for Radionuclide last used Unit in preferences file\n");
      return 0;
    }
  }
  const std::vector<std::string> names = radionuclide_names();
  gchar *nuclide = g_key_file_get_string(keyfile, nuclide_group, "Radionuclide", &error);
  if (error) {
    g_clear_error(&error);
    not_found(nuclide_group, "Radionuclide");
    // The default is the first name of the library's list, so with an empty list there is nothing
    // to fall back on.
    if (names.empty()) {
      std::fprintf(stderr, "Could not find a match for Radionuclide last used Radionuclide in preferences file\n");
      return 0;
    }
    g_key_file_set_string(keyfile, nuclide_group, "Radionuclide", names[0].c_str());
    record.radioNuclide = 0;
    missing = true;
  } else {
    // The file holds the name and the record holds the index, so the name is looked up in the
    // library's current list at each read.
    record.radioNuclide = -1;
    for (std::size_t i = 0; i < names.size(); i++) {
      if (names[i] == nuclide) record.radioNuclide = static_cast<int>(i);
    }
    g_free(nuclide);
    if (record.radioNuclide < 0) {
      std::fprintf(stderr, "Could not find a match for Radionuclide last used Radionuclide in preferences file\n");
      return 0;
    }
  }
  // One write covers all the defaults filled in above, and it comes before the record is handed
  // out.
  if (missing && !write_keyfile(keyfile, prefs_file_path())) return 0;
  value->xnp = static_cast<qel_nuclide_parameters *>(g_memdup2(&record, sizeof record));
  return 1;
}

// An absent page becomes 0 and is stored; a number other than 0 or 1 is an error and is not
// replaced.
int read_page(GKeyFile *keyfile, qelvox_prefs_val *value) {
  GError *error = nullptr;
  const int page = g_key_file_get_integer(keyfile, sources_group, "Page", &error);
  if (error != nullptr) {
    g_error_free(error);
    not_found(sources_group, "Page");
    g_key_file_set_integer(keyfile, sources_group, "Page", 0);
    if (!write_keyfile(keyfile, prefs_file_path())) return 0;
    value->i = 0;
    return 1;
  }
  if (page != 0 && page != 1) {
    std::fprintf(stderr, "Invalid value detected for Sources last used Page in preferences file\n");
    return 0;
  }
  value->i = page;
  return 1;
}

// activityUnit must already lie in 0 to 3, since it indexes activity_units unchecked. The
// radionuclide is stored by name, so the entry keeps its meaning if the library's list is ordered
// differently; record.radioNuclide is not used here.
void set_nuclide_keys(GKeyFile *keyfile, const qel_nuclide_parameters &record, const std::string &nuclide_name) {
  g_key_file_set_double(keyfile, nuclide_group, "Activity", record.activity);
  g_key_file_set_boolean(keyfile, nuclide_group, "Logarithmic plot", record.log10_active);
  g_key_file_set_string(keyfile, nuclide_group, "Unit", activity_units[record.activityUnit]);
  g_key_file_set_string(keyfile, nuclide_group, "Radionuclide", nuclide_name.c_str());
}

}  // namespace

std::string qelvox_gui_config_dir() {
  gchar *path = g_build_filename(g_get_user_config_dir(), "QEL-VOX", nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

// The string belongs to the record and goes first, while its pointer can still be read. Suits
// records from qelvox_gui_get_prefs, where both were allocated by GLib.
void qelvox_gui_free_ebel_parameters(qel_ebel_parameters *parameters) {
  if (parameters == nullptr) return;
  g_free(parameters->transmission_efficiency_file);
  g_free(parameters);
}

// Fills the key file before touching the disk, so after a failure it still holds the defaults
// although no file was written.
int qelvox_gui_create_prefs_file(GKeyFile *keyfile, const char *prefs_dir, const char *prefs_file) {
  // With neither group nor key given, GLib places the comment at the top of the file.
  g_key_file_set_comment(keyfile, nullptr, nullptr, top_comment, nullptr);
  for (const BoolKey &key : bool_keys) g_key_file_set_boolean(keyfile, prefs_group, key.key, key.fallback);
  g_key_file_set_string_list(keyfile, prefs_group, download_key, qelvox_download_locations,
                             g_strv_length(const_cast<gchar **>(qelvox_download_locations)));
  g_key_file_set_string(keyfile, prefs_group, custom_response_key, "None");
  set_ebel_record(keyfile, default_ebel_record());
  const std::vector<std::string> names = radionuclide_names();
  qel_nuclide_parameters nuclide{0, ACTIVITY_UNIT_mCi, nuclide_activity_default, FALSE};
  set_nuclide_keys(keyfile, nuclide, names.empty() ? std::string() : names[0]);
  g_key_file_set_integer(keyfile, sources_group, "Page", 0);
  // Creates missing parent directories too, and succeeds when the directory already exists.
  if (g_mkdir_with_parents(prefs_dir, 0755) != 0) {
    std::fprintf(stderr, "Could not create directory %s\n", prefs_dir);
    return 0;
  }
  return write_keyfile(keyfile, prefs_file) ? 1 : 0;
}

// The kind decides which union member is set: b for the switches, ss for the locations, s for the
// detector response, xep, xnp or i for the last used settings. value is written only when the
// result is 1, so after a 0 there is nothing in it to use or free.
int qelvox_gui_get_prefs(int kind, qelvox_prefs_val *value) {
  KeyFilePtr keyfile = load_prefs();
  if (!keyfile) return 0;
  if (const BoolKey *key = bool_key(kind)) return read_bool(keyfile.get(), *key, value);
  switch (kind) {
    case QELVOX_GUI_PREFS_DOWNLOAD_LOCATIONS: return read_locations(keyfile.get(), value);
    case QELVOX_GUI_PREFS_CUSTOM_DETECTOR_RESPONSE: return read_custom_response(keyfile.get(), value);
    case QELVOX_GUI_EBEL_LAST_USED: return read_ebel(keyfile.get(), value);
    case QELVOX_GUI_NUCLIDE_LAST_USED: return read_nuclide(keyfile.get(), value);
    case QELVOX_GUI_SOURCES_LAST_USED: return read_page(keyfile.get(), value);
    default:
      std::fprintf(stderr, "Unknown preference requested in qelvox_gui_get_prefs\n");
      return 0;
  }
}

// Loads the file first because the write replaces all of it; the other settings survive only
// through this key file. Strings, lists and records in value are copied into the key file and
// remain the caller's to free.
int qelvox_gui_set_prefs(int kind, qelvox_prefs_val value) {
  KeyFilePtr keyfile = load_prefs();
  if (!keyfile) return 0;
  GKeyFile *file = keyfile.get();
  if (const BoolKey *key = bool_key(kind)) {
    g_key_file_set_boolean(file, prefs_group, key->key, value.b);
  } else {
    switch (kind) {
      case QELVOX_GUI_PREFS_DOWNLOAD_LOCATIONS:
        // A null list is stored as an empty one; the length test is needed because g_strv_length
        // does not accept null.
        g_key_file_set_string_list(file, prefs_group, download_key, value.ss,
                                   value.ss ? g_strv_length(value.ss) : 0);
        break;
      case QELVOX_GUI_PREFS_CUSTOM_DETECTOR_RESPONSE:
        g_key_file_set_string(file, prefs_group, custom_response_key, value.s ? value.s : "None");
        break;
      case QELVOX_GUI_EBEL_LAST_USED:
        // The record must not be null; it is dereferenced without a check.
        set_ebel_record(file, *value.xep);
        break;
      case QELVOX_GUI_NUCLIDE_LAST_USED: {
        const std::vector<std::string> names = radionuclide_names();
        const int index = value.xnp->radioNuclide;
        // Checked before names[index] is read. With an empty library list every index is refused.
        if (index < 0 || index >= static_cast<int>(names.size())) {
          std::fprintf(stderr, "Invalid radioNuclide detected in qelvox_gui_set_prefs\n");
          return 0;
        }
        // Keeps the lookup in activity_units within its four entries.
        if (value.xnp->activityUnit < 0 || value.xnp->activityUnit > 3) {
          std::fprintf(stderr, "Invalid activityUnit detected in qelvox_gui_set_prefs\n");
          return 0;
        }
        set_nuclide_keys(file, *value.xnp, names[index]);
        break;
      }
      case QELVOX_GUI_SOURCES_LAST_USED:
        // Stored as given: the caller should pass 0 or 1, the only pages read_page accepts.
        g_key_file_set_integer(file, sources_group, "Page", value.i);
        break;
      default:
        std::fprintf(stderr, "Unknown preference requested in qelvox_gui_set_prefs\n");
        return 0;
    }
  }
  // Reached only with a known kind and a valid record; the returns above leave the new value
  // unsaved.
  return write_keyfile(file, prefs_file_path()) ? 1 : 0;
}
