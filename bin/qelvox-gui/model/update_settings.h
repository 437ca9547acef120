// Where the update check looks: the address of the release-tag listing,
// the release file's name and an optional certificate file to trust in
// place of the system's authorities. Keys of group "Preferences" in
// preferences.ini, read when present and never written: a new settings
// file keeps its first-written layout and the built-in defaults apply.
#ifndef QELVOX_GUI_MODEL_UPDATE_SETTINGS_H
#define QELVOX_GUI_MODEL_UPDATE_SETTINGS_H

#include <string>

struct UpdateSettings {
  std::string tag_listing;          // https address of the JSON list of tag references
  std::string release_file;         // file name template, "%s" for the version
  std::string trusted_certificate;  // PEM file, empty for the system's authorities
};

inline constexpr const char *update_tag_listing_key = "Release tag listing";
inline constexpr const char *update_release_file_key = "Release file name";
inline constexpr const char *update_certificate_key = "Trusted certificate file";

UpdateSettings default_update_settings();
// The settings as stored, each missing or unusable key by its default (an
// unusable release file name with a message on standard error).
UpdateSettings qelvox_gui_get_update_settings();

#endif
