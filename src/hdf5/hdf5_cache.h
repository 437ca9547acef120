// What the per-user HDF5 caches (solid-angle grids, escape ratios) have in
// common: the file's "kind" and "version" attributes, creating an empty
// cache, appending a group under a free name, and searching the groups
// newest first by the input text that keys them. Each cache keeps only its
// own datasets and its own match rule.
#pragma once

#include <glib.h>
#include <hdf5.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qel_data_structs.h"

namespace qelvox_cache {

// ---- HDF5 handles -------------------------------------------------------

template <herr_t (*Close)(hid_t)>
class Handle {
 public:
  Handle() = default;
  explicit Handle(hid_t id) : id_(id) {}
  Handle(Handle &&other) noexcept : id_(std::exchange(other.id_, -1)) {}
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  Handle &operator=(Handle &&other) noexcept {
    if (this != &other) {
      close();
      id_ = std::exchange(other.id_, -1);
    }
    return *this;
  }
  ~Handle() { close(); }
  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }
  // Closes now; false when closing failed.
  bool close() {
    const hid_t id = std::exchange(id_, -1);
    return id < 0 || Close(id) >= 0;
  }
  // Hands the identifier over to a caller that closes it itself.
  hid_t release() { return std::exchange(id_, -1); }

 private:
  hid_t id_ = -1;
};
using File = Handle<H5Fclose>;
using Group = Handle<H5Gclose>;
using Dataset = Handle<H5Dclose>;
using Space = Handle<H5Sclose>;
using Attribute = Handle<H5Aclose>;
using Type = Handle<H5Tclose>;
using PropertyList = Handle<H5Pclose>;

// ---- Opening and creating our files -------------------------------------

// The file access list of every file the system writes or opens: objects
// in HDF5's 1.8 file format only (superblock version 2, object headers of
// version 2 and B-trees of version 2, whose metadata carry checksums that
// the library verifies before it parses them), readable by HDF5 1.8.0 and
// later. Invalid when the list cannot be made.
PropertyList file_access_list();

// Opens an HDF5 file (flags H5F_ACC_RDONLY or H5F_ACC_RDWR) with
// file_access_list after checking it is one, and checks its size against
// the end-of-file address its superblock records before anything else in
// it is read: a truncated file is refused. Invalid when any step fails.
File open_file(const char *path, unsigned flags);

// Creates (truncates) an HDF5 file with file_access_list and the given
// creation list; invalid when that fails.
File create_file(const char *path, hid_t creation_list);

// Closes a file whose writes failed without writing to it again. HDF5
// would retry its pending writes on closing (a full disk stays full), and
// a file whose close failed crashes HDF5's exit handler; the caller
// removes the file anyway, so what is still to be written goes to an
// anonymous in-memory file instead.
void abandon_file(hid_t file);

// A creation property list of the given class with link creation order
// tracked and indexed; invalid when that cannot be set.
PropertyList creation_order_list(hid_t list_class);

bool write_dataset(hid_t location, const char *name, hid_t type, int rank, const hsize_t *dims, const void *data);

// ---- The attributes that tell our files apart -------------------------------

// Writes the root attributes "version" (a double) and "kind" (a string of
// exactly the text and its NUL) at location, the file or its root group.
// NULL when both are written, else the name of the one that failed.
const char *write_file_attributes(hid_t location, const char *kind, double version);

// The stored "kind" as its bytes, terminating NUL and padding included;
// false unless it is a single fixed-length string. Whatever size limit
// and comparison apply is the caller's.
bool read_kind_attribute(hid_t file, std::string &kind);

// The stored "version"; false unless it is a single value.
bool read_version_attribute(hid_t file, double &version);

// The revision of the atomic data that went into what a file holds: the
// physics database at its root, each cache entry on its group. Files
// written before it was recorded hold none and read as revision 1 (Kissel's
// photoionisation without the splice beyond the end of its tables). A
// database of an older revision is refused, a cache entry of one is passed
// over and computed anew.
inline constexpr char atomic_data_revision_name[] = "qelvox_atomic_data_revision";
inline constexpr int atomic_data_revision = 2;
inline constexpr int unrecorded_atomic_data_revision = 1;

// Writes the current revision at location; false when that fails.
bool write_atomic_data_revision(hid_t location);

// The revision recorded at location; unrecorded_atomic_data_revision when
// there is none or it is not a single integer.
int read_atomic_data_revision(hid_t location);

// Extents of a dataset, or false when it is missing or not simple.
bool dataset_extents(hid_t dataset, std::vector<hsize_t> &dims);

// Every value finite and each greater than the one before.
bool ascending(const double *values, std::size_t n);

// ---- The cache file -------------------------------------------------------

// What a cache file is checked against, and how its messages name it.
struct cache_kind {
  const char *kind;               // the "kind" attribute, e.g. QEL_HDF5_SOLID_ANGLES_KIND
  const char *file_label;         // "Solid angles": begins the messages about the file
  const char *missing_kind_text;  // how the message on a missing "kind" names it
  double min_version;
  // Whether the stored kind must have exactly the size of ours; otherwise
  // a longer attribute with the same leading bytes (NUL included) passes.
  bool kind_size_exact;
};

enum class file_check {
  usable,    // ours, of a version still read
  foreign,   // without kind or version: may not be ours, to be moved aside
  outdated,  // ours but too old to be read
  refused,   // of another kind: left untouched, the search fails
};

// Checks the attributes of an open cache file; every outcome but usable
// has been reported.
file_check check_file(hid_t file, const char *path, const cache_kind &kind);

// Creates an empty cache at path under a temporary name and moves it into
// place when complete; 0 after "Could not create <what> HDF5 file ...".
int create_empty_file(const char *path, const char *kind, const char *what);

// Keeps a file that may not be ours under a free ".bak" name and makes an
// empty cache in its place; 0 after a message.
int move_aside_and_recreate(const char *path, int (*create_empty)(const char *));

// Appends one group, named by user and time, to the cache of the given kind
// at path; a group half written is removed again. 0 after a message
// ("Could not store <what> in ..." when writing failed).
int append_group(const char *path, int expected_kind, const char *what,
                 const std::function<bool(hid_t file, const std::string &name)> &write_group);

// The path of a cache (the default file name below the user's data
// directory when *path is NULL), the empty cache created when create is
// set and nothing passes present.
int cache_file(char **path, int create, const char *default_name, GFileTest present,
               int (*create_empty)(const char *));

// ---- Searching ------------------------------------------------------------

// The input as its key text gives it back: stored inputs went through the
// "%g" of the XML writer, so the current input must go through it too, or
// an input given with more digits would never find its own entry. NULL
// when the input cannot be written or read back.
qel_input *through_key_text(qel_input *input);

// One search of a cache's groups.
struct group_search {
  const char *label;  // "solid angle grid": names the groups in verbose output
  qel_main_options options;
  // Whether the set stored for this input serves the current one.
  std::function<bool(qel_input &stored)> matches;
  // Reads the set of a matching group, taking over its key text (xmlMalloc
  // memory) either way; false after a message.
  std::function<bool(hid_t group, const char *name, char *key_text)> take;
};

// Visits the groups newest first, where the file tracks creation order,
// until one matches and is taken; negative on an error.
herr_t search_groups(hid_t file, group_search &search);

// Opens the cache at path read-only, checks it and runs search_file on it.
// A file that may not be ours is moved aside and one of an older version
// remade by remake_outdated; both leave an empty cache and give 1, as a
// search that finds nothing does. 0 after a message.
int search_cache(const char *path, const cache_kind &kind, int (*create_empty)(const char *),
                 const std::function<int()> &remake_outdated, const std::function<herr_t(hid_t file)> &search_file);

}  // namespace qelvox_cache
