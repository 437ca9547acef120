#pragma once
// Allocation helpers for the C records: every block comes from GLib's
// allocator so that any release operation of the library can free it.

#include <glib.h>

#include <cstring>

namespace qel::records {

template <typename T>
T *new_zeroed(std::size_t count = 1) {
  return static_cast<T *>(g_malloc0_n(count, sizeof(T)));
}

// A copy of count elements, NULL for an empty or absent array.
template <typename T>
T *dup_array(const T *source, long count) {
  if (source == nullptr || count <= 0) return nullptr;
  return static_cast<T *>(g_memdup2(source, sizeof(T) * static_cast<std::size_t>(count)));
}

inline char *dup_string(const char *text) { return g_strdup(text); }

}  // namespace qel::records
