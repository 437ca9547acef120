/*
 * Builds the update settings by starting from the built-in defaults and laying the values from
 * preferences.ini over them. A file that fails to load leaves the defaults whole, and a file that
 * loads is judged key by key.
 */
#include "model/update_settings.h"

#include <glib.h>

#include <cstdio>

#include "model/preferences.h"
#include "model/release_tags.h"

namespace {

constexpr const char *prefs_group = "Preferences";

// The value of a key, or fallback when the key is missing or empty.
std::string stored_or(GKeyFile *keyfile, const char *key, const std::string &fallback) {
  // GLib returns an allocated string or null; it is copied into result before the free, and g_free
  // accepts null.
  gchar *value = g_key_file_get_string(keyfile, prefs_group, key, nullptr);
  std::string result = value != nullptr && value[0] != '\0' ? std::string(value) : fallback;
  g_free(value);
  return result;
}

}  // namespace

UpdateSettings default_update_settings() {
  return UpdateSettings{"https://api.qelvox.invalid/repos/qelvox/qel-vox/git/refs/tags",
                        "QEL-VOX-%s-linux-x86_64.tar.gz", ""};
}

UpdateSettings qelvox_gui_get_update_settings() {
  UpdateSettings settings = default_update_settings();
  gchar *path = g_build_filename(qelvox_gui_config_dir().c_str(), "preferences.ini", nullptr);
  GKeyFile *keyfile = g_key_file_new();
  if (g_key_file_load_from_file(keyfile, path, G_KEY_FILE_NONE, nullptr)) {
    settings.tag_listing = stored_or(keyfile, update_tag_listing_key, settings.tag_listing);
    const std::string release_file = stored_or(keyfile, update_release_file_key, settings.release_file);
    // A rejected template leaves settings.release_file at its default, which the message then
    // prints as the one in use.
    if (is_release_file_template(release_file))
      settings.release_file = release_file;
    else
      std::fprintf(stderr, "%s must name a file and hold %%s for the version once; using %s\n", update_release_file_key,
                   settings.release_file.c_str());
    settings.trusted_certificate = stored_or(keyfile, update_certificate_key, "");
  }
  g_key_file_free(keyfile);
  g_free(path);
  return settings;
}
