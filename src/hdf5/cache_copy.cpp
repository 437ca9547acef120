// Copying stored sets (groups) from one solid-angle or escape-ratio cache
// into another of the same kind, leaving out those the target already
// holds for an equivalent input unless forced. The source is only read;
// groups copied before a failure stay in the target.

#include <glib.h>
#include <hdf5.h>
#include <libxml/xmlmemory.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hdf5/hdf5_cache.h"
#include "qel_aux.h"
#include "qel_detector.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"

namespace {

using namespace qelvox_cache;

struct copy_kind {
  const char *kind;           // the "kind" attribute both files must carry
  const char *file_label;     // begins the message on an old version
  double min_version;
  int (*match)(qel_input *stored, qel_input *current);
};

const copy_kind solid_angles{QEL_HDF5_SOLID_ANGLES_KIND, "Solid angles", QEL_HDF5_SOLID_ANGLES_MIN_VERSION,
                             qel_check_solid_angle_match};
const copy_kind escape_ratios{QEL_HDF5_ESCAPE_RATIOS_KIND, "Escape ratios", QEL_HDF5_ESCAPE_RATIOS_MIN_VERSION,
                              qel_check_escape_ratios_match};

struct InputDeleter {
  void operator()(qel_input *input) const { qel_free_input(input); }
};
using Input = std::unique_ptr<qel_input, InputDeleter>;

// The stored kind as a text: the bytes up to the first NUL.
bool file_is_of_kind(hid_t file, const char *path, const copy_kind &kind) {
  if (H5Aexists(file, "kind") <= 0) {
    std::fprintf(stderr, "QEL-VOX HDF5 file %s does not contain the kind attribute\n", path);
    return false;
  }
  std::string stored;
  const bool read = read_kind_attribute(file, stored);
  const std::string text = read ? std::string(stored.c_str()) : std::string();
  if (!read || text != kind.kind) {
    std::fprintf(stderr, "QEL-VOX HDF5 file %s has wrong kind attribute\n", path);
    std::fprintf(stderr, "Expected %s but found %s\n", kind.kind, text.c_str());
    return false;
  }
  double version = 0.0;
  if (H5Aexists(file, "version") <= 0 || !read_version_attribute(file, version)) {
    std::fprintf(stderr, "QEL-VOX HDF5 file %s does not contain the version attribute\n", path);
    return false;
  }
  if (!(version >= kind.min_version)) {
    std::fprintf(stderr, "%s file %s is not compatible with this version of QEL-VOX\n", kind.file_label, path);
    return false;
  }
  return true;
}

// The input that keys a group: its dataset "qel_input_string", a byte
// array as long as the dataset, parsed. NULL after a message.
Input read_group_input(hid_t location, const char *name) {
  Group group(H5Gopen2(location, name, H5P_DEFAULT));
  if (!group.valid()) {
    std::fprintf(stderr, "Error opening group %s\n", name);
    return nullptr;
  }
  Dataset dataset(H5Dopen2(group.get(), "qel_input_string", H5P_DEFAULT));
  std::vector<hsize_t> dims;
  Type type(dataset.valid() ? H5Dget_type(dataset.get()) : -1);
  if (!dataset.valid() || !dataset_extents(dataset.get(), dims) || dims.size() != 1 || dims[0] < 1 ||
      dims[0] > static_cast<hsize_t>(std::numeric_limits<int>::max() - 1) || !type.valid() ||
      H5Tget_class(type.get()) != H5T_INTEGER || H5Tget_size(type.get()) != 1) {
    std::fprintf(stderr, "Could not read the input of group %s\n", name);
    return nullptr;
  }
  std::string text(static_cast<std::size_t>(dims[0]), '\0');
  if (H5Dread(dataset.get(), H5T_NATIVE_SCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()) < 0) {
    std::fprintf(stderr, "Could not read the input of group %s\n", name);
    return nullptr;
  }
  qel_input *input = nullptr;
  if (qel_read_input_xml_from_string(text.c_str(), &input) == 0 || input == nullptr) {
    std::fprintf(stderr, "Could not parse the input of group %s\n", name);
    return nullptr;
  }
  return Input(input);
}

struct copy_context {
  const copy_kind &kind;
  hid_t file_from_id;
  hid_t file_to_id;
  const char *file_from;
  const char *file_to;
  char **groups;
  int force;
  qel_input *temp_input = nullptr;  // the source group's input under test
  int ncopied = 0;
};

bool listed(char **groups, const char *name) {
  if (groups == nullptr) return true;
  for (char **group = groups; *group != nullptr; ++group)
    if (std::strcmp(*group, name) == 0) return true;
  return false;
}

// Target visit: 1 when the target's group serves the source group's input.
herr_t visit_target(hid_t location, const char *name, const H5L_info_t *, void *data) {
  auto &context = *static_cast<copy_context *>(data);
  const Input stored = read_group_input(location, name);
  if (!stored) return -1;
  return context.kind.match(stored.get(), context.temp_input) == 1 ? 1 : 0;
}

bool copy_group(copy_context &context, const char *name) {
  const bool copied = H5Lexists(context.file_to_id, name, H5P_DEFAULT) == 0 &&
                      H5Ocopy(context.file_from_id, name, context.file_to_id, name, H5P_DEFAULT, H5P_DEFAULT) >= 0;
  if (!copied)
    std::fprintf(stderr, context.force ? "Could not perform forced copy of %s from %s to %s\n"
                                       : "Could not perform copy of %s from %s to %s\n",
                 name, context.file_from, context.file_to);
  return copied;
}

// Source visit in ascending name order: 0 go on, -1 failure.
herr_t visit_source(hid_t location, const char *name, const H5L_info_t *, void *data) {
  auto &context = *static_cast<copy_context *>(data);
  if (!listed(context.groups, name)) return 0;
  if (!context.force) {
    const Input source_input = read_group_input(location, name);
    if (!source_input) return -1;
    context.temp_input = source_input.get();
    hsize_t index = 0;
    const herr_t found = H5Literate(context.file_to_id, H5_INDEX_NAME, H5_ITER_INC, &index, visit_target, &context);
    context.temp_input = nullptr;
    if (found < 0) return -1;
    if (found > 0) return 0;
  }
  if (!copy_group(context, name)) return -1;
  context.ncopied++;
  return 0;
}

// Whether both paths name one file. HDF5 will not open read-write a file
// this process holds read-only, and every group would match its own copy.
bool same_file(const char *a, const char *b) {
  struct stat sa {}, sb {};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

extern "C" int qel_copy_between_hdf5_files(int kind, const char *file_from, const char *file_to, char **groups,
                                           int force) {
  if (kind < QEL_HDF5_DATA || kind > QEL_HDF5_ESCAPE_RATIOS) {
    std::fprintf(stderr, "Invalid kind selected in qel_copy_between_hdf5_files\n");
    return -1;
  }
  if (kind == QEL_HDF5_DATA) return -1;
  const copy_kind &chosen = kind == QEL_HDF5_SOLID_ANGLES ? solid_angles : escape_ratios;
  qel_init_hdf5();
  if (file_from == nullptr || file_to == nullptr) return -1;

  File from = open_file(file_from, H5F_ACC_RDONLY);
  if (!from.valid()) {
    std::fprintf(stderr, "Cannot open QEL-VOX HDF5 file %s for reading\n", file_from);
    return -1;
  }
  if (!file_is_of_kind(from.get(), file_from, chosen)) return -1;
  if (same_file(file_from, file_to)) return 0;

  // New entries take the format of everything the system writes.
  File to = open_file(file_to, H5F_ACC_RDWR);
  if (!to.valid()) {
    std::fprintf(stderr, "Cannot open QEL-VOX HDF5 file %s for writing\n", file_to);
    return -1;
  }
  if (!file_is_of_kind(to.get(), file_to, chosen)) return -1;

  copy_context context{chosen, from.get(), to.get(), file_from, file_to, groups, force};
  hsize_t index = 0;
  const herr_t visited = H5Literate(from.get(), H5_INDEX_NAME, H5_ITER_INC, &index, visit_source, &context);
  const bool closed = to.close();
  from.close();
  if (visited < 0 || !closed) return -1;
  return context.ncopied;
}
