/*
 * Looks up settings in a GLib key file and turns them into optional C++ values. The config_
 * functions first ask config_group_with which group holds the key, then hand that group to the
 * matching _value reader, which copies GLib's result and frees the original. Failures come back as
 * an empty optional, without a message. The item_ functions and strip work on plain strings, such
 * as the entries of a list.
 */
#include "files/pymca_keyfile.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace qel::pymca {

namespace {

// Owns the GError a lookup may set, so that early returns release it as well.
struct ErrorSink {
  GError *error = nullptr;
  ~ErrorSink() {
    if (error != nullptr) g_error_free(error);
  }
};

}  // namespace

// The choice is made per key, so two keys of one name may come from different groups.
std::optional<std::string> config_group_with(GKeyFile *file, const std::string &name, const char *key) {
  for (const std::string &group : {"result.config." + name, name})
    if (g_key_file_has_key(file, group.c_str(), key, nullptr)) return group;
  return std::nullopt;
}

std::optional<std::string> string_value(GKeyFile *file, const std::string &group, const char *key) {
  ErrorSink sink;
  gchar *value = g_key_file_get_string(file, group.c_str(), key, &sink.error);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  g_free(value);
  return text;
}

std::optional<double> double_value(GKeyFile *file, const std::string &group, const char *key) {
  ErrorSink sink;
  const double value = g_key_file_get_double(file, group.c_str(), key, &sink.error);
  // GLib returns 0 on failure too, so only the error tells a stored 0 from a missing key.
  if (sink.error != nullptr) return std::nullopt;
  return value;
}

std::optional<int> int_value(GKeyFile *file, const std::string &group, const char *key) {
  ErrorSink sink;
  const int value = g_key_file_get_integer(file, group.c_str(), key, &sink.error);
  if (sink.error != nullptr) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string>> list_value(GKeyFile *file, const std::string &group, const char *key) {
  ErrorSink sink;
  gsize length = 0;
  gchar **items = g_key_file_get_string_list(file, group.c_str(), key, &length, &sink.error);
  if (items == nullptr) return std::nullopt;
  std::vector<std::string> list(items, items + length);
  g_strfreev(items);
  return list;
}

std::optional<std::string> config_string(GKeyFile *file, const std::string &name, const char *key) {
  auto group = config_group_with(file, name, key);
  if (!group) return std::nullopt;
  // The group is settled by now: an unreadable value gives nothing, without a second try in the
  // other group.
  return string_value(file, *group, key);
}

std::optional<double> config_double(GKeyFile *file, const std::string &name, const char *key) {
  auto group = config_group_with(file, name, key);
  if (!group) return std::nullopt;
  return double_value(file, *group, key);
}

std::optional<std::vector<std::string>> config_list(GKeyFile *file, const std::string &name, const char *key) {
  auto group = config_group_with(file, name, key);
  if (!group) return std::nullopt;
  return list_value(file, *group, key);
}

double item_double(const std::string &item) {
  const double value = g_ascii_strtod(item.c_str(), nullptr);
  // An overflowing "1e999" or a "nan" gives 0 as well.
  return std::isfinite(value) ? value : 0.0;
}

int item_int(const std::string &item) {
  // Parsing stops at the first character that is no digit, so "12.7" gives 12.
  const long value = std::strtol(item.c_str(), nullptr, 10);
  if (value > INT_MAX || value < INT_MIN) return 0;
  return static_cast<int>(value);
}

std::string strip_leading(const std::string &text) {
  const auto first = text.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string strip(const std::string &text) {
  std::string stripped = strip_leading(text);
  // For "  a b " stripped is "a b ", last is 2 and three characters are kept. Line breaks are not
  // stripped.
  const auto last = stripped.find_last_not_of(" \t");
  return last == std::string::npos ? std::string() : stripped.substr(0, last + 1);
}

}  // namespace qel::pymca
