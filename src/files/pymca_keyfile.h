#pragma once
// Reading the values of a PyMca fit file. PyMca saves its configuration
// inside the fit result ("result.config.<name>") and older files keep it at
// the top ("<name>"); most keys are looked up in that order.

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

namespace qel::pymca {

// "result.config.<name>" when it holds key, else "<name>" when that holds
// it, else nothing.
std::optional<std::string> config_group_with(GKeyFile *file, const std::string &name, const char *key);

// A key read from one group; nothing when the group or the key is missing
// or (single values) when the value is not a number.
std::optional<std::string> string_value(GKeyFile *file, const std::string &group, const char *key);
std::optional<double> double_value(GKeyFile *file, const std::string &group, const char *key);
std::optional<int> int_value(GKeyFile *file, const std::string &group, const char *key);
std::optional<std::vector<std::string>> list_value(GKeyFile *file, const std::string &group, const char *key);

// The same through config_group_with.
std::optional<std::string> config_string(GKeyFile *file, const std::string &name, const char *key);
std::optional<double> config_double(GKeyFile *file, const std::string &name, const char *key);
std::optional<std::vector<std::string>> config_list(GKeyFile *file, const std::string &name, const char *key);

// A list item as a number: what its leading characters give, 0 when they
// give none.
double item_double(const std::string &item);
int item_int(const std::string &item);

std::string strip_leading(const std::string &text);
std::string strip(const std::string &text);

}  // namespace qel::pymca
