// Checks of the run's output paths: writable places, and no file named
// twice. Two names are the same file when they reach the same device and
// inode; a file still to be made is known by its directory's real path
// and its own name.

#include "output_paths.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "side_files.h"

namespace qelvox_driver {

namespace {

// Holds one of two kinds of key: device and inode when the file exists, otherwise the normalised
// path. The unused members keep their defaults.
struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string normalised;

  // An existing file never equals one still to be made, so the two kinds of key are not compared
  // with each other.
  bool operator==(const Identity &other) const {
    if (exists != other.exists) return false;
    return exists ? device == other.device && inode == other.inode : normalised == other.normalised;
  }
};

// stat() follows symbolic links, so a link and its target get the same identity, as do two hard
// links. A path that stat() cannot reach for whatever reason is treated as not existing.
Identity identity_of(const std::string &path) {
  Identity identity;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return identity;
  }
  // A bare name has the directory ".", so in /work both "a.csv" and "./a.csv" become
  // "/work/a.csv".
  gchar *dir = g_path_get_dirname(path.c_str());
  gchar *base = g_path_get_basename(path.c_str());
  if (char *real = realpath(dir, nullptr); real != nullptr) {
    identity.normalised = std::string(real) + G_DIR_SEPARATOR_S + base;
    std::free(real);
  } else {
    // The directory cannot be resolved, so the path is made absolute and tidied as text only,
    // without following links.
    gchar *canonical = g_canonicalize_filename(path.c_str(), nullptr);
    identity.normalised = canonical;
    g_free(canonical);
  }
  g_free(base);
  g_free(dir);
  return identity;
}

// A file the run reads or keeps, which none of its outputs may replace.
struct Kept {
  std::string path;
  const char *what;
  Identity identity;
};

// Always returns false, so that a caller can report and fail in one statement.
bool refuse(const std::string &path, const std::string &reason) {
  std::fprintf(stderr, "Could not write to %s: %s\n", path.c_str(), reason.c_str());
  return false;
}

// The order loop includes its upper bound: with n_interactions_trajectory 2 and both SPE prefixes
// given, orders 0, 1 and 2 add six files.
std::vector<std::string> planned_outputs(const Settings &settings, const qel_input &input) {
  std::vector<std::string> paths = {input.general->outputfile};
  for (int order = 0; order <= input.general->n_interactions_trajectory; order++)
    for (const gchar *prefix : {settings.spe_file_noconv, settings.spe_file_conv})
      if (prefix != nullptr) paths.push_back(spe_file_name(prefix, order));
  for (const gchar *name : {settings.csv_file_noconv, settings.csv_file_conv, settings.svg_file_conv,
                            settings.svg_file_noconv, settings.htm_file_conv, settings.htm_file_noconv})
    if (name != nullptr) paths.push_back(name);
  return paths;
}

}  // namespace

// Stops at the first refusal, so one message is printed even if several paths are bad.
bool outputs_can_be_written(const Settings &settings, const qel_input &input) {
  std::vector<Kept> kept = {{settings.input_file, "the input file", identity_of(settings.input_file)}};
  for (auto [path, what] : {std::pair{settings.solid_angles_file, "the solid angle cache"},
                            {settings.escape_ratios_file, "the escape ratio cache"}})
    if (path != nullptr) kept.push_back({path, what, identity_of(path)});

  // A path is added only after passing its checks, so it is never compared with itself and each
  // pair is compared once.
  std::vector<std::pair<std::string, Identity>> earlier;
  for (const std::string &path : planned_outputs(settings, input)) {
    const Identity identity = identity_of(path);
    for (const Kept &k : kept)
      if (identity == k.identity) return refuse(path, std::string("it is ") + k.what + " " + k.path);
    for (const auto &[other, other_identity] : earlier)
      if (identity == other_identity) return refuse(path, "it is the same file as " + other + ", which the run writes too");
    const std::string reason = qel::files::unwritable_reason(path);
    if (!reason.empty()) return refuse(path, reason);
    earlier.emplace_back(path, identity);
  }
  return true;
}

}  // namespace qelvox_driver
