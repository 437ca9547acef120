/*
 * Packs one layer into a flat byte block and rebuilds it from one. Writing appends value after
 * value through put. Reading matches the block's length to its element count before it sizes or
 * fills an array, decodes into local vectors and then applies the layer rule, which callers can
 * also query alone. The arrays are copied to the heap after the rule has passed.
 */
#include "model/layer_clipboard.h"

#include "qel_aux.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace qelvox_gui {

namespace {

// put and get copy as many bytes as the type has, so the layout's 4 and 8 byte fields depend on
// these sizes.
static_assert(sizeof(double) == 8 && sizeof(std::int32_t) == 4);

template <typename Value>
void put(std::vector<unsigned char> &bytes, Value value) {
  unsigned char raw[sizeof(Value)];
  std::memcpy(raw, &value, sizeof(Value));
  // The layout is little-endian whatever the machine.
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < sizeof(Value) / 2; i++) std::swap(raw[i], raw[sizeof(Value) - 1 - i]);
  }
  bytes.insert(bytes.end(), raw, raw + sizeof(Value));
}

// Copies through raw because a double may start at any multiple of 4: with two elements the first
// fraction sits at byte 12.
template <typename Value>
Value get(const unsigned char *bytes) {
  unsigned char raw[sizeof(Value)];
  std::memcpy(raw, bytes, sizeof(Value));
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < sizeof(Value) / 2; i++) std::swap(raw[i], raw[sizeof(Value) - 1 - i]);
  }
  Value value;
  std::memcpy(&value, raw, sizeof(Value));
  return value;
}

bool finite_positive(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

// The 20 is the 4-byte count plus two doubles, the 12 an atomic number plus a fraction; three
// elements take 56 bytes.
std::int64_t layer_clipboard_length(std::int64_t n_elements) { return 12 * n_elements + 20; }

std::vector<unsigned char> layer_to_clipboard_bytes(const qel_layer &layer) {
  std::vector<unsigned char> bytes;
  bytes.reserve(static_cast<std::size_t>(layer_clipboard_length(layer.n_elements)));
  put<std::int32_t>(bytes, layer.n_elements);
  for (int i = 0; i < layer.n_elements; i++) put<std::int32_t>(bytes, layer.Z[i]);
  for (int i = 0; i < layer.n_elements; i++) put<double>(bytes, layer.weight[i]);
  put<double>(bytes, layer.density);
  put<double>(bytes, layer.thickness);
  return bytes;
}

std::optional<std::string> layer_rule_violation(const qel_layer &layer) {
  if (layer.n_elements < 1) return "a layer needs at least one element";
  double sum = 0;
  for (int i = 0; i < layer.n_elements; i++) {
    if (layer.Z[i] < 1 || layer.Z[i] > highest_atomic_number)
      return "atomic number " + std::to_string(layer.Z[i]) + " is outside 1 to 94";
    const double w = layer.weight[i];
    if (!std::isfinite(w) || w < 0 || w > 1)
      return "mass fraction of element " + std::to_string(i + 1) + " is not within 0 to 1";
    sum += w;
  }
  // Each fraction may be 0 on its own, so an all-zero layer is caught here.
  if (!(sum > 0)) return "the mass fractions do not have a positive sum";
  if (!finite_positive(layer.density)) return "the density is not a finite number above 0";
  if (!finite_positive(layer.thickness)) return "the thickness is not a finite number above 0";
  return std::nullopt;
}

bool layer_from_clipboard_bytes(const unsigned char *bytes, std::size_t length, qel_layer &layer, std::string &error) {
  if (bytes == nullptr || length < 4) {
    error = "fewer than 4 bytes";
    return false;
  }
  const std::int32_t n = get<std::int32_t>(bytes);
  if (n < 1) {
    error = "element count " + std::to_string(n) + " is below 1";
    return false;
  }
  // The exact match ties n to the bytes really delivered before the vectors are sized by it; n = 2
  // needs 44 bytes.
  if (static_cast<std::uint64_t>(layer_clipboard_length(n)) != length) {
    error = std::to_string(length) + " bytes do not hold " + std::to_string(n) + " elements";
    return false;
  }
  std::vector<int> Z(n);
  std::vector<double> weight(n);
  const unsigned char *at = bytes + 4;
  for (int i = 0; i < n; i++, at += 4) Z[i] = get<std::int32_t>(at);
  for (int i = 0; i < n; i++, at += 8) weight[i] = get<double>(at);
  // The candidate borrows the vectors' storage for the check; at has now moved past the fractions
  // to the density.
  qel_layer candidate{n, Z.data(), weight.data(), get<double>(at), get<double>(at + 8)};
  if (auto violation = layer_rule_violation(candidate)) {
    error = *violation;
    return false;
  }
  // The vectors die on return, so the layer handed out gets its own copies.
  candidate.Z = static_cast<int *>(qel_memdup(Z.data(), sizeof(int) * Z.size()));
  candidate.weight = static_cast<double *>(qel_memdup(weight.data(), sizeof(double) * weight.size()));
  layer = candidate;
  return true;
}

}  // namespace qelvox_gui
