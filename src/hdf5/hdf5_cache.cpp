// Shared handling of the per-user HDF5 caches. Everything read from a
// cache file is treated as outside input: texts are terminated and sizes
// checked before anything is allocated for them.

#include "hdf5/hdf5_cache.h"

#include <glib/gstdio.h>
#include <libxml/xmlmemory.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

#include "qel_aux.h"
#include "qel_xml.h"

namespace qelvox_cache {

namespace {

// check_file keeps one byte less than this, so a stored kind of 600 bytes is cut to 511 before it
// is compared and printed.
constexpr std::size_t kind_buffer_size = 512;

// The version every cache file is written at.
constexpr double cache_version = 5.0;

// The terminating NUL takes part in the comparison. For an expected "abc" the size is 4: "abc" and
// its NUL pass, "abcd" fails at the fourth byte, and "abc", NUL and padding pass only when
// kind_size_exact is false. The size is tested first, so memcmp does not read beyond the stored
// bytes.
bool kind_matches(const std::string &stored, const cache_kind &expected) {
  const std::size_t size = std::strlen(expected.kind) + 1;
  const bool size_fits = expected.kind_size_exact ? stored.size() == size : stored.size() >= size;
  return size_fits && std::memcmp(stored.data(), expected.kind, size) == 0;
}

// "user 2024-05-01T12:34:56.123456Z" (UTC), the microsecond moved on
// until the name is free, so that two appends never collide.
std::string free_group_name(hid_t file) {
  const char *user = g_get_user_name();
  GDateTime *time = g_date_time_new_now_utc();
  std::string name;
  for (int attempt = 0; attempt < 1000000; ++attempt) {
    gchar *stamp = g_date_time_format(time, "%Y-%m-%dT%H:%M:%S");
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s %s.%06dZ", user != nullptr ? user : "unknown", stamp,
                  g_date_time_get_microsecond(time));
    g_free(stamp);
    name = buffer;
    // Only a plain 0 means the name is free. A negative result, a failed lookup, counts as taken
    // and moves the microsecond on as well.
    if (H5Lexists(file, name.c_str(), H5P_DEFAULT) == 0) break;
    // g_date_time_add returns a new object, so the old one is released before the variable is
    // reused. The carry is done by GLib: .999999 moves on to .000000 of the next second.
    GDateTime *next = g_date_time_add(time, 1);
    g_date_time_unref(time);
    time = next;
  }
  g_date_time_unref(time);
  return name;
}

// A name beside path that no file has yet.
std::string aside_name(const char *path) {
  std::string candidate = std::string(path) + ".bak";
  for (int i = 1; g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS) && i < 10000; ++i)
    candidate = std::string(path) + ".bak." + std::to_string(i);
  return candidate;
}

// A link that cannot be resolved, such as a dangling soft link, gives false, so visit_group passes
// over it instead of failing the search.
bool is_group(hid_t location, const char *name) {
  H5O_info_t info;
#if H5_VERSION_GE(1, 12, 0)
  if (H5Oget_info_by_name3(location, name, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) return false;
#else
  if (H5Oget_info_by_name(location, name, &info, H5P_DEFAULT) < 0) return false;
#endif
  return info.type == H5O_TYPE_GROUP;
}

// The key text of a group, NUL-terminated, in xmlMalloc memory.
char *read_key_text(hid_t group) {
  Dataset dataset(H5Dopen2(group, "qel_input_string", H5P_DEFAULT));
  if (!dataset.valid()) return nullptr;
  std::vector<hsize_t> dims;
  // The upper bound keeps the length plus its NUL within an int; the lower bound turns away an
  // empty dataset.
  if (!dataset_extents(dataset.get(), dims) || dims.size() != 1 || dims[0] < 1 ||
      dims[0] > static_cast<hsize_t>(std::numeric_limits<int>::max() - 1))
    return nullptr;
  Type type(H5Dget_type(dataset.get()));
  // With one-byte integers on both sides, the read below fills exactly as many bytes as there are
  // elements, which is what the buffer is sized for.
  if (!type.valid() || H5Tget_class(type.get()) != H5T_INTEGER || H5Tget_size(type.get()) != 1) return nullptr;
  const std::size_t length = static_cast<std::size_t>(dims[0]);
  auto *text = static_cast<char *>(xmlMalloc(length + 1));
  if (text == nullptr) return nullptr;
  if (H5Dread(dataset.get(), H5T_NATIVE_SCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, text) < 0) {
    xmlFree(text);
    return nullptr;
  }
  // The dataset need not hold a NUL of its own, and the parser takes a plain C string.
  text[length] = '\0';
  return text;
}

// The group-iteration callback: 1 stop (found), 0 go on, -1 error.
herr_t visit_group(hid_t g_id, const char *name, const H5L_info_t *, void *op_data) {
  auto &search = *static_cast<group_search *>(op_data);
  const bool verbose = search.options.extra_verbose == 1;
  if (verbose) std::printf("Checking %s group with name %s\n", search.label, name);
  // Only groups hold sets; whatever else a file links is passed over.
  if (!is_group(g_id, name)) return 0;
  Group group(H5Gopen2(g_id, name, H5P_DEFAULT));
  if (!group.valid()) {
    std::fprintf(stderr, "Error opening group %s\n", name);
    return -1;
  }
  // An entry computed from older atomic data is stale: it is never matched,
  // so the set is computed anew and appended.
  if (read_atomic_data_revision(group.get()) < atomic_data_revision) {
    if (verbose) std::printf("Passing over %s group %s: computed with older atomic data\n", search.label, name);
    return 0;
  }
  char *text = read_key_text(group.get());
  if (text == nullptr) {
    std::fprintf(stderr, "Could not read the input of group %s\n", name);
    return -1;
  }
  qel_input *stored = nullptr;
  if (qel_read_input_xml_from_string(text, &stored) == 0 || stored == nullptr) {
    std::fprintf(stderr, "Could not parse the input of group %s\n", name);
    xmlFree(text);
    return -1;
  }
  // The stored input lives only for this call. A match rule that needs something from it later
  // must copy it, since it is freed on the next line whatever the outcome.
  const bool match = search.matches(*stored);
  qel_free_input(stored);
  if (!match) {
    xmlFree(text);
    if (verbose) std::printf("No match in %s\n", search.label);
    return 0;
  }
  // From here the key text belongs to take, even when take fails, so it must not be freed on this
  // path. Every earlier exit after the text was read frees it here.
  if (!search.take(group.get(), name, text)) return -1;
  if (verbose) std::printf("Match in %s\n", search.label);
  return 1;
}

}  // namespace

// When the bounds cannot be set the list is closed, which makes it invalid, so callers have a
// single condition to test.
PropertyList file_access_list() {
  PropertyList list(H5Pcreate(H5P_FILE_ACCESS));
  if (list.valid() && H5Pset_libver_bounds(list.get(), H5F_LIBVER_V18, H5F_LIBVER_V18) < 0) list.close();
  return list;
}

// The size is taken from the file system before opening and compared with the end address HDF5
// reports. With an end address of 4096, a file of 4000 bytes is refused and one of 5000 is
// accepted, since trailing bytes do no harm to the comparison. The returned handle owns the open
// file.
File open_file(const char *path, unsigned flags) {
  if (path == nullptr || H5Fis_hdf5(path) <= 0) return File();
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(path, size_error);
  if (size_error) return File();
  const PropertyList access = file_access_list();
  if (!access.valid()) return File();
  File file(H5Fopen(path, flags, access.get()));
  if (!file.valid()) return File();
#if H5_VERSION_GE(1, 10, 2)
  // HDF5 refuses most truncated files itself; what it lets through would
  // only fail, or worse, further in.
  haddr_t end_of_file = 0;
  if (H5Fget_eoa(file.get(), &end_of_file) < 0 || end_of_file > size) return File();
#endif
  return file;
}

File create_file(const char *path, hid_t creation_list) {
  const PropertyList access = file_access_list();
  // Whatever stood at the path is lost, so create_empty_file passes a temporary name and not the
  // cache's own. Without an access list nothing is created or truncated.
  return File(access.valid() ? H5Fcreate(path, H5F_ACC_TRUNC, creation_list, access.get()) : -1);
}

PropertyList creation_order_list(hid_t list_class) {
  PropertyList list(H5Pcreate(list_class));
  // HDF5 accepts the index flag only together with the tracking flag. The index is what lets
  // search_groups walk the links by age.
  if (list.valid() && H5Pset_link_creation_order(list.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED) < 0)
    list.close();
  return list;
}

// The same type describes the data in memory and in the file, so the array must be laid out as
// that type says.
bool write_dataset(hid_t location, const char *name, hid_t type, int rank, const hsize_t *dims, const void *data) {
  Space space(H5Screate_simple(rank, dims, nullptr));
  if (!space.valid()) return false;
  Dataset dataset(H5Dcreate2(location, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  if (!dataset.valid()) return false;
  if (H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0) return false;
  // Closed by hand so that a failure reaches the caller; the destructors would drop it.
  return dataset.close() && space.close();
}

// The caller gets a name for its message, not a success flag: a null pointer means that both were
// written. A failure on "kind" leaves "version" already in the file.
const char *write_file_attributes(hid_t location, const char *kind, double version) {
  Space scalar(H5Screate(H5S_SCALAR));
  Attribute version_attribute(
      scalar.valid() ? H5Acreate2(location, "version", H5T_NATIVE_DOUBLE, scalar.get(), H5P_DEFAULT, H5P_DEFAULT)
                     : -1);
  if (!version_attribute.valid() || H5Awrite(version_attribute.get(), H5T_NATIVE_DOUBLE, &version) < 0 ||
      !version_attribute.close())
    return "version";
  Type string_type(H5Tcopy(H5T_C_S1));
  if (!string_type.valid() || H5Tset_size(string_type.get(), std::strlen(kind) + 1) < 0 ||
      H5Tset_strpad(string_type.get(), H5T_STR_NULLTERM) < 0)
    return "kind";
  Attribute kind_attribute(H5Acreate2(location, "kind", string_type.get(), scalar.get(), H5P_DEFAULT, H5P_DEFAULT));
  if (!kind_attribute.valid() || H5Awrite(kind_attribute.get(), string_type.get(), kind) < 0 ||
      !kind_attribute.close() || !string_type.close() || !scalar.close())
    return "kind";
  return nullptr;
}

// The output is assigned only at the very end, so a failed read leaves the caller's string as it
// was; check_file then prints an empty text as the kind it found.
bool read_kind_attribute(hid_t file, std::string &kind) {
  Attribute attribute(H5Aopen(file, "kind", H5P_DEFAULT));
  if (!attribute.valid()) return false;
  Type type(H5Aget_type(attribute.get()));
  // A variable-length string would be read as a pointer, not as characters. Comparing with 0 also
  // turns away a negative result, when HDF5 cannot tell.
  if (!type.valid() || H5Tget_class(type.get()) != H5T_STRING || H5Tis_variable_str(type.get()) != 0) return false;
  Type native(H5Tget_native_type(type.get(), H5T_DIR_ASCEND));
  const std::size_t size = H5Tget_size(type.get());
  if (!native.valid() || size == 0) return false;
  // A damaged file may hold many strings under the name: the buffer is
  // sized for one.
  Space space(H5Aget_space(attribute.get()));
  if (!space.valid() || H5Sget_simple_extent_npoints(space.get()) != 1) return false;
  std::string text(size, '\0');
  if (H5Aread(attribute.get(), native.get(), text.data()) < 0) return false;
  kind = std::move(text);
  return true;
}

bool read_version_attribute(hid_t file, double &version) {
  Attribute attribute(H5Aopen(file, "version", H5P_DEFAULT));
  if (!attribute.valid()) return false;
  Space space(H5Aget_space(attribute.get()));
  return space.valid() && H5Sget_simple_extent_npoints(space.get()) == 1 &&
         H5Aread(attribute.get(), H5T_NATIVE_DOUBLE, &version) >= 0;
}

// HDF5 does not create an attribute that already exists, so this works once per location and fails
// on a second call.
bool write_atomic_data_revision(hid_t location) {
  Space scalar(H5Screate(H5S_SCALAR));
  if (!scalar.valid()) return false;
  Attribute attribute(
      H5Acreate2(location, atomic_data_revision_name, H5T_NATIVE_INT, scalar.get(), H5P_DEFAULT, H5P_DEFAULT));
  const int revision = atomic_data_revision;
  return attribute.valid() && H5Awrite(attribute.get(), H5T_NATIVE_INT, &revision) >= 0 && attribute.close();
}

// Whatever goes wrong gives 1, which is below the current 2, so visit_group passes over such an
// entry. A revision above 2 is not below it and stays eligible for a match.
int read_atomic_data_revision(hid_t location) {
  if (H5Aexists(location, atomic_data_revision_name) <= 0) return unrecorded_atomic_data_revision;
  Attribute attribute(H5Aopen(location, atomic_data_revision_name, H5P_DEFAULT));
  if (!attribute.valid()) return unrecorded_atomic_data_revision;
  Type type(H5Aget_type(attribute.get()));
  Space space(H5Aget_space(attribute.get()));
  int revision = unrecorded_atomic_data_revision;
  // The constant is returned instead of the variable, because a failed read gives no guarantee
  // about what it left there.
  if (!type.valid() || H5Tget_class(type.get()) != H5T_INTEGER || !space.valid() ||
      H5Sget_simple_extent_npoints(space.get()) != 1 || H5Aread(attribute.get(), H5T_NATIVE_INT, &revision) < 0)
    return unrecorded_atomic_data_revision;
  return revision;
}

// A scalar dataset succeeds with an empty vector, so callers that need one dimension must test the
// vector's size before using its first element.
bool dataset_extents(hid_t dataset, std::vector<hsize_t> &dims) {
  Space space(H5Dget_space(dataset));
  if (!space.valid()) return false;
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0) return false;
  dims.assign(static_cast<std::size_t>(rank), 0);
  return rank == 0 || H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr) == rank;
}

// Equal neighbours fail: 1, 2, 3 passes and 1, 2, 2 does not. An empty array passes, so a caller
// that needs values must check the count itself.
bool ascending(const double *values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(values[i]) || (i > 0 && !(values[i] > values[i - 1]))) return false;
  return true;
}

// The outcome decides what search_cache does to the file. A missing "kind" gives foreign, and the
// file is moved aside; a "kind" that is present but unreadable or different gives refused, and the
// file stays where it is. The version is looked at only once the kind has matched.
file_check check_file(hid_t file, const char *path, const cache_kind &kind) {
  if (H5Aexists(file, "kind") <= 0) {
    std::fprintf(stderr, "%s file %s does not contain the %s\n", kind.file_label, path, kind.missing_kind_text);
    return file_check::foreign;
  }
  std::string stored;
  const bool kind_read = read_kind_attribute(file, stored);
  // At most the first 511 bytes are kept.
  if (stored.size() > kind_buffer_size - 1) stored.resize(kind_buffer_size - 1);
  if (!kind_read || !kind_matches(stored, kind)) {
    std::fprintf(stderr, "%s file %s does not have the correct kind attribute\n", kind.file_label, path);
    std::fprintf(stderr, "Expected %s but found %s\n", kind.kind, stored.c_str());
    std::fprintf(stderr, "Aborting\n");
    return file_check::refused;
  }
  double version = 0.0;
  if (H5Aexists(file, "version") <= 0 || !read_version_attribute(file, version)) {
    std::fprintf(stderr, "%s file %s does not contain the version tag\n", kind.file_label, path);
    return file_check::foreign;
  }
  if (version < kind.min_version) {
    std::fprintf(stderr, "%s file %s is not compatible with this version of QEL-VOX\n", kind.file_label, path);
    return file_check::outdated;
  }
  return file_check::usable;
}

void abandon_file(hid_t file) {
  if (file < 0) return;
  int *fd = nullptr;
  // For HDF5's default driver the handle is a pointer to the driver's own file descriptor.
  if (H5Fget_vfd_handle(file, H5P_DEFAULT, reinterpret_cast<void **>(&fd)) >= 0 && fd != nullptr) {
    const int scratch = memfd_create("qelvox-abandoned-hdf5-file", MFD_CLOEXEC);
    if (scratch >= 0) {
      // dup2 keeps the descriptor's number and changes what it refers to, so the writes HDF5 makes
      // while closing land in the in-memory file. If that file could not be made, the close below
      // is an ordinary one.
      dup2(scratch, *fd);
      ::close(scratch);
    }
  }
  H5Fclose(file);
}

namespace {

// Flushes and closes a file written beside its target; on failure it is
// abandoned, so HDF5 keeps nothing of it.
bool finish_file(File &file, bool ok) {
  // Flushing first brings out write errors, such as a full disk, while the file can still be
  // abandoned. After an earlier failure the flush is skipped, so nothing more is sent to the disk.
  ok = ok && H5Fflush(file.get(), H5F_SCOPE_GLOBAL) >= 0;
  if (!ok) {
    abandon_file(file.get());
    file = File();
    return false;
  }
  return file.close();
}

// Opens the group by name, so write_group must already have created it under exactly the name it
// was given.
bool write_revision_of_group(hid_t file, const std::string &name) {
  Group group(H5Gopen2(file, name.c_str(), H5P_DEFAULT));
  return group.valid() && write_atomic_data_revision(group.get()) && group.close();
}

// The name lies in the target's own directory, so the later rename stays within one file system
// and replaces the target in one step. The process number keeps two processes apart: "x.h5" in
// process 4242 gives "x.h5.new-4242".
std::string temporary_beside(const char *path) { return std::string(path) + ".new-" + std::to_string(getpid()); }

}  // namespace

int create_empty_file(const char *path, const char *kind, const char *what) {
  // Built beside the target and moved into place only when complete.
  const std::string temporary = temporary_beside(path);
  bool ok = false;
  {
    // The inner block ends before the rename, so the list and the file are closed by then.
    PropertyList list = creation_order_list(H5P_FILE_CREATE);
    File file = list.valid() ? create_file(temporary.c_str(), list.get()) : File();
    ok = file.valid() && finish_file(file, write_file_attributes(file.get(), kind, cache_version) == nullptr);
  }
  if (!ok || g_rename(temporary.c_str(), path) != 0) {
    g_remove(temporary.c_str());
    std::fprintf(stderr, "Could not create %s HDF5 file %s\n", what, path);
    return 0;
  }
  return 1;
}

int move_aside_and_recreate(const char *path, int (*create_empty)(const char *)) {
  const std::string aside = aside_name(path);
  // g_rename would replace an existing file, so the name is tested again in case aside_name ran
  // out of free ones. When this fails, the original is still at its path.
  if (g_file_test(aside.c_str(), G_FILE_TEST_EXISTS) || g_rename(path, aside.c_str()) != 0) {
    std::fprintf(stderr, "Could not move file %s aside... Fatal error\n", path);
    return 0;
  }
  std::fprintf(stderr, "The file was moved to %s and a new one will be created\n", aside.c_str());
  // If making the empty cache fails, the old file remains under its new name and nothing stands at
  // the path.
  return create_empty(path) == 0 ? 0 : 1;
}

int append_group(const char *path, int expected_kind, const char *what,
                 const std::function<bool(hid_t file, const std::string &name)> &write_group) {
  if (qel_get_hdf5_kind(path) != expected_kind) {
    std::fprintf(stderr, "Cannot open file %s for read/write\n", path);
    return 0;
  }
  // The group goes into a copy that replaces the cache only once complete:
  // a full disk or a failed write leaves the cache as it was.
  const std::string temporary = temporary_beside(path);
  std::error_code copy_error;
  // Overwriting is allowed because an interrupted process with the same number may have left its
  // temporary file behind.
  if (!std::filesystem::copy_file(path, temporary, std::filesystem::copy_options::overwrite_existing, copy_error)) {
    std::fprintf(stderr, "Could not store %s in %s: %s\n", what, path, copy_error.message().c_str());
    g_remove(temporary.c_str());
    return 0;
  }
  bool ok = false;
  {
    File file = open_file(temporary.c_str(), H5F_ACC_RDWR);
    if (!file.valid()) {
      std::fprintf(stderr, "Cannot open file %s for read/write\n", path);
      g_remove(temporary.c_str());
      return 0;
    }
    // The name is looked up in the copy, which holds the same groups as the cache did when it was
    // copied.
    const std::string name = free_group_name(file.get());
    // The revision is written after the group, and both must succeed. A group without it would
    // read as revision 1 and be passed over by every later search.
    ok = finish_file(file, write_group(file.get(), name) && write_revision_of_group(file.get(), name));
  }
  if (!ok || g_rename(temporary.c_str(), path) != 0) {
    g_remove(temporary.c_str());
    std::fprintf(stderr, "Could not store %s in %s\n", what, path);
    return 0;
  }
  return 1;
}

// A path filled in here comes from strdup, so it is released with free and not g_free, and it
// stays set even when a later step fails. With create at 0 the result is 1 whether or not the file
// is there, so the caller cannot take 1 as proof that it exists.
int cache_file(char **path, int create, const char *default_name, GFileTest present,
               int (*create_empty)(const char *)) {
  if (*path == nullptr) {
    gchar *default_path = g_build_filename(g_get_user_data_dir(), "QEL-VOX", default_name, nullptr);
    *path = strdup(default_path);
    g_free(default_path);
    if (*path == nullptr) return 0;
  }
  if (g_file_test(*path, present) || create == 0) return 1;
  gchar *directory = g_path_get_dirname(*path);
  // Missing parent directories are made too, open to the user alone.
  if (g_mkdir_with_parents(directory, 0700) != 0) {
    std::fprintf(stderr, "Could not create directory: %s\n", directory);
    g_free(directory);
    return 0;
  }
  g_free(directory);
  return create_empty(*path);
}

// Returns a new input and leaves the given one to the caller, who frees the result with
// qel_free_input. With "%g" and its six digits, 0.123456789 becomes 0.123457, the same value a
// stored entry gives when parsed.
qel_input *through_key_text(qel_input *input) {
  char *text = nullptr;
  if (qel_write_input_xml_to_string(&text, input) == 0 || text == nullptr) return nullptr;
  qel_input *read_back = nullptr;
  if (qel_read_input_xml_from_string(text, &read_back) == 0) read_back = nullptr;
  xmlFree(text);
  return read_back;
}

// The creation order can be used only if the file has an index for it, so the flags are read from
// the file itself. Otherwise, or when they cannot be read, the groups come in descending name
// order; names are user and UTC time, so for a single user that is still newest first.
herr_t search_groups(hid_t file, group_search &search) {
  H5_index_t index = H5_INDEX_NAME;
  PropertyList list(H5Gget_create_plist(file));
  unsigned flags = 0;
  if (list.valid() && H5Pget_link_creation_order(list.get(), &flags) >= 0 && (flags & H5P_CRT_ORDER_INDEXED) != 0)
    index = H5_INDEX_CRT_ORDER;
  hsize_t position = 0;
  // HDF5 hands back what visit_group returned last: 1 when a set was taken, 0 when the groups ran
  // out, negative on an error.
  return H5Literate(file, index, H5_ITER_DEC, &position, visit_group, &search);
}

// A result of 1 does not mean that something was found: a match, no match and a freshly made empty
// cache all give it. The caller learns of a match through what search_file stores on its side.
int search_cache(const char *path, const cache_kind &kind, int (*create_empty)(const char *),
                 const std::function<int()> &remake_outdated, const std::function<herr_t(hid_t file)> &search_file) {
  File file = open_file(path, H5F_ACC_RDONLY);
  if (!file.valid()) {
    std::fprintf(stderr, "Cannot open file %s for reading\n", path);
    return 0;
  }
  switch (check_file(file.get(), path, kind)) {
    case file_check::usable:
      break;
    case file_check::refused:
      return 0;
    case file_check::foreign:
      // Closed before the path is renamed and a new file is made there, so this process no longer
      // holds the old one open. The outdated case closes it for the same reason.
      file.close();
      return move_aside_and_recreate(path, create_empty);
    case file_check::outdated:
      file.close();
      return remake_outdated();
  }
  // On this early return the handle's destructor closes the file.
  if (search_file(file.get()) < 0) return 0;
  if (!file.close()) {
    std::fprintf(stderr, "Error closing %s... Fatal error\n", path);
    return 0;
  }
  return 1;
}

}  // namespace qelvox_cache
