// The layer clipboard's bytes against Python's struct module, and buffers
// from hostile clients that must not become layers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "model/layer_clipboard.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Evaluates a Python expression and returns the bytes it writes. The expression sits inside double
// quotes on a shell command line, so it may use single quotes only. If Python cannot run, the
// result is empty and the comparison with real bytes fails.
Bytes python_bytes(const std::string &expression) {
  const std::string command = "/usr/bin/python3 -c \"import struct, sys; sys.stdout.buffer.write(" + expression + ")\"";
  Bytes bytes;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return bytes;
  unsigned char chunk[256];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  pclose(pipe);
  return bytes;
}

// Copies with memcpy because offsets such as 12 and 20 are not multiples of 8, which a double
// store may need. Callers name Value to fix the width written, 4 or 8 bytes, and must keep offset
// plus width within the buffer.
template <typename Value>
void overwrite(Bytes &bytes, std::size_t offset, Value value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace

TEST(LayerClipboard, TwoElementLayerIsPythonsPackedRecord) {
  int Z[] = {26, 28};
  double w[] = {0.7, 0.3};
  qel_layer steel{2, Z, w, 7.874, 0.1};
  const Bytes bytes = qelvox_gui::layer_to_clipboard_bytes(steel);
  // 4 for the count, 2 * 4 for Z, 2 * 8 for the weights and 8 each for density and thickness make
  // 44.
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(bytes, python_bytes("struct.pack('<3i4d', 2, 26, 28, 0.7, 0.3, 7.874, 0.1)"));

  qel_layer back{};
  std::string error;
  ASSERT_TRUE(qelvox_gui::layer_from_clipboard_bytes(bytes.data(), bytes.size(), back, error)) << error;
  EXPECT_EQ(back.n_elements, 2);
  EXPECT_EQ(back.Z[1], 28);
  EXPECT_EQ(back.weight[0], 0.7);
  EXPECT_EQ(back.density, 7.874);
  EXPECT_EQ(back.thickness, 0.1);
  // The reader allocated the arrays, but the struct is on the stack, so there is no g_free here.
  qel_free_layer(&back);

  // An odd element count leaves the doubles unaligned; still exact.
  int one_Z[] = {79};
  double one_w[] = {1.0};
  qel_layer gold{1, one_Z, one_w, 19.3, 1e-5};
  EXPECT_EQ(qelvox_gui::layer_to_clipboard_bytes(gold), python_bytes("struct.pack('<2i3d', 1, 79, 1.0, 19.3, 1e-5)"));
}

TEST(LayerClipboard, LengthDoesNotOverflowForAnyElementCount) {
  EXPECT_EQ(qelvox_gui::layer_clipboard_length(2), 44);
  // 12 * 2^30 + 20 wraps to 20 in 32 bits: a 20-byte buffer would pass.
  EXPECT_EQ(qelvox_gui::layer_clipboard_length(std::int64_t{1} << 30), 12 * (std::int64_t{1} << 30) + 20);
  // 12 * 2147483647 + 20 is 25769803784, far beyond 32 bits, so the sum has to be done in 64.
  EXPECT_GT(qelvox_gui::layer_clipboard_length(std::numeric_limits<std::int32_t>::max()), 0);
}

TEST(LayerClipboard, HostileBuffersAreRefused) {
  // Field offsets in this record, used by the changes below: count 0, Z 4 and 8, weights 12 and
  // 20, density 28, thickness 36.
  const Bytes good = python_bytes("struct.pack('<3i4d', 2, 26, 28, 0.7, 0.3, 7.874, 0.1)");
  ASSERT_EQ(good.size(), 44u);
  struct Case {
    const char *name;
    Bytes bytes;
  };
  // Applies a change to a fresh copy of the good record, so a case fails for its own defect and
  // not for an earlier one.
  auto with = [&](auto change) {
    Bytes bytes = good;
    change(bytes);
    return bytes;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"43 bytes", Bytes(good.begin(), good.end() - 1)},
      {"3 bytes", Bytes(good.begin(), good.begin() + 3)},
      {"n 0", python_bytes("struct.pack('<i2d', 0, 1.0, 0.1)")},
      {"n -1", with([](Bytes &b) { overwrite<std::int32_t>(b, 0, -1); })},
      {"n 2^30 in 20 bytes", python_bytes("struct.pack('<i2d', 2**30, 1.0, 0.1)")},
      {"n 2^30", with([](Bytes &b) { overwrite<std::int32_t>(b, 0, 1 << 30); })},
      {"Z 0", with([](Bytes &b) { overwrite<std::int32_t>(b, 4, 0); })},
      {"Z 200", with([](Bytes &b) { overwrite<std::int32_t>(b, 8, 200); })},
      {"Z 95", with([](Bytes &b) { overwrite<std::int32_t>(b, 8, 95); })},
      {"NaN fraction", with([&](Bytes &b) { overwrite<double>(b, 12, nan); })},
      {"negative fraction", with([](Bytes &b) { overwrite<double>(b, 20, -0.3); })},
      {"fraction above 1", with([](Bytes &b) { overwrite<double>(b, 12, 1.5); })},
      {"zero sum", with([](Bytes &b) { overwrite<double>(b, 12, 0.0), overwrite<double>(b, 20, 0.0); })},
      {"density -1", with([](Bytes &b) { overwrite<double>(b, 28, -1.0); })},
      {"density inf", with([](Bytes &b) { overwrite<double>(b, 28, HUGE_VAL); })},
      {"thickness NaN", with([&](Bytes &b) { overwrite<double>(b, 36, nan); })},
      {"thickness 0", with([](Bytes &b) { overwrite<double>(b, 36, 0.0); })},
  };
  for (const Case &c : cases) {
    // The marker value -7 shows whether a refused buffer wrote to the output layer: the count must
    // still be -7 afterwards.
    int Z[] = {-7};
    qel_layer untouched{-7, Z, nullptr, -7, -7};
    std::string error;
    EXPECT_FALSE(qelvox_gui::layer_from_clipboard_bytes(c.bytes.data(), c.bytes.size(), untouched, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(untouched.n_elements, -7) << c.name;
  }
  qel_layer none{};
  std::string error;
  // An empty clipboard read, null with length 0, must be refused before a byte is looked at.
  EXPECT_FALSE(qelvox_gui::layer_from_clipboard_bytes(nullptr, 0, none, error));
}
