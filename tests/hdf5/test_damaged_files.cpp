// Damaged HDF5 files as a user's data directory may hold them: a freshly
// written cache (both kinds) and a small physics database with single
// bytes changed or cut short. Every reader must end with success or its
// documented failure, read nothing out of bounds, leak nothing (the
// sanitizer build runs this too) and leave the damaged file as it was, or
// moved aside unchanged. Also: what the system writes is HDF5's 1.8 format
// with checksummed object headers, which the installed h5dump reads.

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <libxml/xmlmemory.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/detector/detector_test_support.h"
#include "engine/input/engine_input.h"
#include "physics_db/tables.h"
#include "qel_aux.h"
#include "qel_data.h"
#include "qel_detector.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"
#include "support/test_hdf5.h"
#include "support/test_inputs.h"

#if defined(__SANITIZE_ADDRESS__)
// A damaged length field makes HDF5 ask for up to petabytes. Outside the
// sanitizer that allocation simply fails and HDF5 reports an error, as the
// readers expect; the sanitizer would end the process instead.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
// HDF5 1.10 loses the header it was loading when a damaged one fails its
// checks inside the library (H5C_protect), and at exit it closes whatever
// identifiers are still open: what the leak check sees of HDF5 is never
// ours. Our side is checked directly instead: no reader leaves an
// identifier open (see run_quietly).
extern "C" const char *__lsan_default_suppressions() { return "leak:libhdf5_serial.so\nleak:libhdf5.so\n"; }
#endif

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string &path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// The byte ranges of the file's metadata: the superblock and every object
// header, where a damaged byte reaches the library's parser rather than
// the tables' values.
std::vector<std::pair<std::size_t, std::size_t>> metadata_ranges(const std::string &path) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, 128}};
#if !H5_VERSION_GE(1, 12, 0)
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return ranges;
  H5Ovisit2(
      file, H5_INDEX_NAME, H5_ITER_INC,
      [](hid_t, const char *, const H5O_info_t *info, void *out) -> herr_t {
        static_cast<std::vector<std::pair<std::size_t, std::size_t>> *>(out)->emplace_back(
            static_cast<std::size_t>(info->addr), static_cast<std::size_t>(info->hdr.space.total));
        return 0;
      },
      &ranges, H5O_INFO_BASIC | H5O_INFO_HDR);
  H5Fclose(file);
#endif
  return ranges;
}

// One damage: a byte replaced, or the file cut at offset.
struct damage {
  bool truncate;
  std::size_t offset;
  unsigned char value;
  std::string describe() const {
    return truncate ? "cut at " + std::to_string(offset)
                    : "byte " + std::to_string(offset) + " set to " + std::to_string(value);
  }
};

Bytes damaged(const Bytes &original, const damage &d) {
  Bytes bytes = original;
  if (d.truncate)
    bytes.resize(d.offset);
  else
    bytes[d.offset] = d.value;
  return bytes;
}

// A fixed-seed series of damages, two thirds of them in the metadata.
std::vector<damage> damages(const std::string &path, int count, std::uint32_t seed) {
  const Bytes original = read_bytes(path);
  const auto ranges = metadata_ranges(path);
  std::mt19937 random(seed);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  std::vector<damage> list;
  for (int i = 0; i < count; ++i) {
    damage d{below(5) == 0, 0, 0};
    if (below(3) != 0) {
      const auto &range = ranges[below(ranges.size())];
      d.offset = std::min(original.size() - 1, range.first + below(std::max<std::size_t>(range.second, 1)));
    } else {
      d.offset = below(original.size());
    }
    d.value = static_cast<unsigned char>(original[d.offset] ^ (1u + below(255)));
    list.push_back(d);
  }
  return list;
}

// How a reader took a damaged file.
struct outcome {
  int result;
  std::string messages;
};

// The damaged file must stand as it was, or have been moved aside as it
// was with a new cache in its place.
void expect_kept(const std::string &path, const Bytes &bytes, const std::string &what) {
  if (exists(path + ".bak")) {
    EXPECT_TRUE(read_bytes(path + ".bak") == bytes) << what << ": the file moved aside differs";
    g_remove((path + ".bak").c_str());
  } else {
    EXPECT_TRUE(read_bytes(path) == bytes) << what << ": the file was changed";
  }
}

void expect_clean(const outcome &o, const std::string &what) {
  EXPECT_TRUE(o.result == 0 || o.result == 1) << what << ": result " << o.result;
  // A failure is always explained.
  if (o.result == 0) EXPECT_FALSE(o.messages.empty()) << what;
}

// ---- The readers under test ----------------------------------------------

struct cache_kind {
  const char *name;
  std::function<void(const std::string &path)> make;   // a fresh cache with one entry
  std::function<int(const std::string &path)> search;  // the driver's lookup
};

QelInputPtr cache_input() { return qel_test_input({{{26}, {1.0}, 7.87, 0.1}}); }

std::string key_text(qel_input *input) {
  char *text = nullptr;
  EXPECT_EQ(qel_write_input_xml_to_string(&text, input), 1);
  std::string key = text != nullptr ? text : "";
  xmlFree(text);
  return key;
}

void make_solid_angle_cache(const std::string &path) {
  ASSERT_EQ(qel_create_empty_solid_angle_hdf5_file(path.c_str()), 1);
  QelInputPtr input = cache_input();
  auto *grid = static_cast<qel_solid_angle *>(g_malloc0(sizeof(qel_solid_angle)));
  grid->grid_dims_r_n = 4;
  grid->grid_dims_theta_n = 3;
  grid->solid_angles = static_cast<double *>(g_malloc(sizeof(double) * 12));
  grid->grid_dims_r_vals = static_cast<double *>(g_malloc(sizeof(double) * 4));
  grid->grid_dims_theta_vals = static_cast<double *>(g_malloc(sizeof(double) * 3));
  for (int i = 0; i < 4; ++i) grid->grid_dims_r_vals[i] = 0.1 * (i + 1);
  for (int j = 0; j < 3; ++j) grid->grid_dims_theta_vals[j] = 0.5 * (j + 1);
  for (int k = 0; k < 12; ++k) grid->solid_angles[k] = 0.01 * k;
  ASSERT_EQ(qel_write_input_xml_to_string(&grid->qel_input_string, input.get()), 1);
  ASSERT_EQ(qel_update_solid_angle_hdf5_file(path.c_str(), grid), 1);
  qel_free_solid_angle(grid);
}

int search_solid_angle_cache(const std::string &path) {
  QelInputPtr input = cache_input();
  qel_solid_angle *grid = nullptr;
  const int result = qel_find_solid_angle_match(path.c_str(), input.get(), &grid, qel_main_options{});
  if (grid != nullptr) qel_free_solid_angle(grid);
  return result;
}

void make_escape_ratios_cache(const std::string &path) {
  ASSERT_EQ(qel_create_empty_escape_ratios_hdf5_file(path.c_str()), 1);
  QelInputPtr input = cache_input();
  EscapeRatiosPtr ratios = make_escape_ratios({14}, 4, 1.0, 1.0, 3, 0.1, 0.1, key_text(input.get()).c_str());
  ASSERT_EQ(qel_update_escape_ratios_hdf5_file(path.c_str(), ratios.get()), 1);
}

int search_escape_ratios_cache(const std::string &path) {
  QelInputPtr input = cache_input();
  qel_escape_ratios *found = nullptr;
  const int result = qel_find_escape_ratios_match(path.c_str(), input.get(), &found, qel_main_options{});
  if (found != nullptr) qel_free_escape_ratios(found);
  return result;
}

const cache_kind cache_kinds[] = {
    {"solid-angle cache", make_solid_angle_cache, search_solid_angle_cache},
    {"escape-ratio cache", make_escape_ratios_cache, search_escape_ratios_cache},
};

// The database reader on an input holding both elements of the small
// database, with the tables of forced detection and the M lines.
int load_database(const std::string &path) {
  QelInputPtr input = qel_test_input({{{8, 26}, {0.5, 0.5}, 2.0, 0.1}});
  qel_inputFPtr engine = nullptr;
  qel_input_C2F(input.get(), &engine);
  qel_init_input(&engine);
  qel_main_options options{};
  options.use_M_lines = 1;
  options.use_cascade_auger = 1;
  options.use_cascade_radiative = 1;
  options.use_variance_reduction = 1;
  qel_hdf5FPtr tables = nullptr;
  const int result = qel_init_from_hdf5(const_cast<char *>(path.c_str()), engine, &tables, options);
  qel_free_hdf5_F(&tables);
  qel_free_input_F(&engine);
  return result;
}

// Runs a reader with its messages captured; every HDF5 identifier it
// opened must be closed again, whatever way it ended.
outcome run_quietly(const std::function<int()> &reader) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  outcome o{reader(), ""};
  testing::internal::GetCapturedStdout();
  o.messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0) << "identifiers left open";
  return o;
}

class DamagedFiles : public testing::Test {
 protected:
  void SetUp() override {
    qel_init_hdf5();
    ASSERT_EQ(qel_xmlLoadCatalog(), 1);
    gchar *dir = g_dir_make_tmp("qelvox-damaged-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    g_free(dir);
  }
  void TearDown() override {
    GDir *dir = g_dir_open(dir_.c_str(), 0, nullptr);
    if (dir != nullptr) {
      while (const char *name = g_dir_read_name(dir)) g_remove((dir_ + "/" + name).c_str());
      g_dir_close(dir);
    }
    g_rmdir(dir_.c_str());
  }
  std::string path(const char *name) const { return dir_ + "/" + name; }

  // What the damaged files came to: read, refused, moved aside.
  struct tally {
    int read = 0, refused = 0, moved_aside = 0;
    void print(const char *what) const {
      std::printf("%s: %d read, %d refused, %d moved aside\n", what, read, refused, moved_aside);
    }
  } tally_;

  // Writes the damaged copy to path, lets the cache search take it and
  // checks the outcome and what became of the file.
  void damaged_cache_search(const cache_kind &kind, const Bytes &original, const damage &d, const std::string &at) {
    const Bytes bytes = damaged(original, d);
    write_bytes(at, bytes);
    const std::string what = std::string(kind.name) + ", " + d.describe();
    const outcome o = run_quietly([&] { return kind.search(at); });
    expect_clean(o, what);
    ++(exists(at + ".bak") ? tally_.moved_aside : o.result == 1 ? tally_.read : tally_.refused);
    expect_kept(at, bytes, what);
    g_remove(at.c_str());
  }
  // The same for the database, damaged in place in a working copy (far
  // cheaper than writing tens of megabytes for every damage) and mended
  // again after the check.
  void damaged_database_load(const Bytes &original, const damage &d, const std::string &at) {
    if (!exists(at)) write_bytes(at, original);
    if (d.truncate) {
      std::filesystem::resize_file(at, d.offset);
    } else {
      std::fstream file(at, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(static_cast<std::streamoff>(d.offset));
      file.put(static_cast<char>(d.value));
    }
    const std::string what = "database, " + d.describe();
    const outcome o = run_quietly([&] { return load_database(at); });
    expect_clean(o, what);
    ++(o.result == 1 ? tally_.read : tally_.refused);
    const Bytes now = read_bytes(at);
    const bool kept = d.truncate ? now.size() == d.offset && std::equal(now.begin(), now.end(), original.begin())
                                 : now.size() == original.size() && now[d.offset] == d.value &&
                                       std::equal(now.begin(), now.begin() + d.offset, original.begin()) &&
                                       std::equal(now.begin() + d.offset + 1, now.end(), original.begin() + d.offset + 1);
    EXPECT_TRUE(kept) << what << ": the file was changed";
    if (!kept) {
      write_bytes(at, original);
    } else if (d.truncate) {
      std::ofstream tail(at, std::ios::binary | std::ios::app);
      tail.write(reinterpret_cast<const char *>(original.data() + d.offset),
                 static_cast<std::streamsize>(original.size() - d.offset));
    } else {
      std::fstream file(at, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(static_cast<std::streamoff>(d.offset));
      file.put(static_cast<char>(original[d.offset]));
    }
  }

  std::string dir_;
};

}  // namespace

TEST_F(DamagedFiles, WrittenInTheOneEightFormatWithChecksummedHeaders) {
  const std::string solid_angles = path("solid-angles.h5"), escape_ratios = path("escape-ratios.h5");
  make_solid_angle_cache(solid_angles);
  make_escape_ratios_cache(escape_ratios);
  for (const std::string &file : {solid_angles, escape_ratios, std::string(QEL_SMALL_DATABASE)}) {
    SCOPED_TRACE(file);
    const hid_t id = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(id, 0);
    // Object headers of version 2 carry a checksum; so does superblock 2.
    H5O_info_t info;
    ASSERT_GE(H5Oget_info2(id, &info, H5O_INFO_HDR), 0);
    EXPECT_EQ(info.hdr.version, 2u);
    H5F_info2_t file_info;
    ASSERT_GE(H5Fget_info2(id, &file_info), 0);
    EXPECT_EQ(file_info.super.version, 2u);
    H5Fclose(id);
    if (!exists("/usr/bin/h5dump")) continue;
    const std::string command = "/usr/bin/h5dump -B -H '" + file + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    EXPECT_EQ(pclose(pipe), 0) << text;
    EXPECT_NE(text.find("SUPERBLOCK_VERSION 2"), std::string::npos) << text;
  }
}

// A cache written before the format was pinned (HDF5's earliest format:
// superblock 0, object headers 1 without checksums) is still read, takes
// new entries, and finds them.
TEST_F(DamagedFiles, CachesOfTheEarlierFormatStayReadableAndTakeNewEntries) {
  const std::string file = path("earlier.h5");
  const hid_t id = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  ASSERT_GE(id, 0);
  const double version = QEL_HDF5_SOLID_ANGLES_VERSION;
  qel_test_write_root_attributes(id, QEL_HDF5_SOLID_ANGLES_KIND, &version);
  H5F_info2_t info;
  ASSERT_GE(H5Fget_info2(id, &info), 0);
  EXPECT_EQ(info.super.version, 0u);
  H5Fclose(id);
  EXPECT_EQ(qel_get_hdf5_kind(file.c_str()), QEL_HDF5_SOLID_ANGLES);
  EXPECT_EQ(search_solid_angle_cache(file), 1);  // nothing stored yet
  QelInputPtr input = cache_input();
  auto *grid = static_cast<qel_solid_angle *>(g_malloc0(sizeof(qel_solid_angle)));
  grid->grid_dims_r_n = 2;
  grid->grid_dims_theta_n = 2;
  grid->solid_angles = static_cast<double *>(g_malloc0(sizeof(double) * 4));
  grid->grid_dims_r_vals = static_cast<double *>(g_malloc(sizeof(double) * 2));
  grid->grid_dims_theta_vals = static_cast<double *>(g_malloc(sizeof(double) * 2));
  for (int i = 0; i < 2; ++i) grid->grid_dims_r_vals[i] = grid->grid_dims_theta_vals[i] = 0.1 * (i + 1);
  ASSERT_EQ(qel_write_input_xml_to_string(&grid->qel_input_string, input.get()), 1);
  ASSERT_EQ(qel_update_solid_angle_hdf5_file(file.c_str(), grid), 1);
  qel_free_solid_angle(grid);
  qel_solid_angle *found = nullptr;
  ASSERT_EQ(qel_find_solid_angle_match(file.c_str(), input.get(), &found, qel_main_options{}), 1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->grid_dims_r_n, 2);
  qel_free_solid_angle(found);
}

// The damages found first, each in a fresh file: a byte of the root
// object's header (the one before the attribute name "kind" in the old
// layout), a length field set to 0xff, and two single-bit flips of the
// database.
TEST_F(DamagedFiles, KnownDamagesAreRefusedCleanly) {
  for (const cache_kind &kind : cache_kinds) {
    const std::string fresh = path("fresh.h5");
    kind.make(fresh);
    const Bytes original = read_bytes(fresh);
    ASSERT_GT(original.size(), 256u);
    damaged_cache_search(kind, original, {false, 255, 0x28}, path("damaged.h5"));
    damaged_cache_search(kind, original, {false, 134, 0xff}, path("damaged.h5"));
    g_remove(fresh.c_str());
  }
  const Bytes database = read_bytes(QEL_SMALL_DATABASE);
  ASSERT_GT(database.size(), 27699506u);
  for (const auto &[offset, bit] : {std::pair<std::size_t, int>{1810, 0}, {27699506, 7}})
    damaged_database_load(database, {false, offset, static_cast<unsigned char>(database[offset] ^ (1u << bit))},
                          path("database.h5"));
}

// Fixed-seed series of single-byte damages and truncations.
TEST_F(DamagedFiles, RandomDamagesOfACacheEndInSuccessOrTheDocumentedFailure) {
  std::uint32_t seed = 20261226;
  for (const cache_kind &kind : cache_kinds) {
    const std::string fresh = path("fresh.h5");
    kind.make(fresh);
    const Bytes original = read_bytes(fresh);
    for (const damage &d : damages(fresh, 300, seed++)) {
      damaged_cache_search(kind, original, d, path("damaged.h5"));
      if (HasFailure()) return;
    }
    g_remove(fresh.c_str());
  }
  tally_.print("cache damages");
}

TEST_F(DamagedFiles, RandomDamagesOfTheDatabaseEndInSuccessOrTheDocumentedFailure) {
  const Bytes database = read_bytes(QEL_SMALL_DATABASE);
  for (const damage &d : damages(QEL_SMALL_DATABASE, 25, 20261228)) {
    damaged_database_load(database, d, path("database.h5"));
    if (HasFailure()) return;
  }
  tally_.print("database damages");
}
