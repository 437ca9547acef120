/*
 * Parses a fit file's text into an ordered list of groups, lets a test edit it, and writes it back
 * out. The editing methods change the object in place and return it, so calls can be chained
 * before text() produces the result. Lookups are linear and compare names exactly, and groups or
 * keys that are added go to the end.
 */
#pragma once
// PyMca fit files as editable texts: groups in order, each with its
// "key = value" lines in order, so that a test states only what differs
// from a good file.

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace pymca_test {

class FitText {
 public:
  explicit FitText(const std::string &text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      if (line.front() == '[' && line.back() == ']') {
        groups_.push_back({line.substr(1, line.size() - 2), {}});
        continue;
      }
      // Splits at the first " = ", so "a = b = c" gives key "a" and value "b = c". Lines without
      // that separator, or ahead of the first group, are dropped and do not reappear in text().
      const auto equals = line.find(" = ");
      if (groups_.empty() || equals == std::string::npos) continue;
      groups_.back().second.emplace_back(line.substr(0, equals), line.substr(equals + 3));
    }
  }

  // Sets the key (adding the group and the key where missing).
  FitText &set(const std::string &group, const std::string &key, const std::string &value) {
    auto &keys = group_of(group);
    // Only the first entry with this key is replaced, whereas remove() erases every duplicate.
    auto found = std::find_if(keys.begin(), keys.end(), [&](auto &entry) { return entry.first == key; });
    if (found == keys.end())
      keys.emplace_back(key, value);
    else
      found->second = value;
    return *this;
  }

  FitText &remove(const std::string &group, const std::string &key) {
    for (auto &[name, keys] : groups_)
      if (name == group)
        keys.erase(std::remove_if(keys.begin(), keys.end(), [&](auto &entry) { return entry.first == key; }),
                   keys.end());
    return *this;
  }

  FitText &remove_group(const std::string &group) {
    groups_.erase(std::remove_if(groups_.begin(), groups_.end(), [&](auto &entry) { return entry.first == group; }),
                  groups_.end());
    return *this;
  }

  FitText &rename_group(const std::string &from, const std::string &to) {
    // Does not merge: if the new name is already taken, both groups stay, and set() then reaches
    // only the earlier one.
    for (auto &entry : groups_)
      if (entry.first == from) entry.first = to;
    return *this;
  }

  std::string text() const {
    std::string text;
    for (const auto &[name, keys] : groups_) {
      text += "[" + name + "]\n";
      for (const auto &[key, value] : keys) text += key + " = " + value + "\n";
      text += "\n";
    }
    return text;
  }

 private:
  using Keys = std::vector<std::pair<std::string, std::string>>;
  Keys &group_of(const std::string &group) {
    for (auto &[name, keys] : groups_)
      if (name == group) return keys;
    // May reallocate groups_, so a reference from an earlier call must not be kept across this
    // one.
    groups_.push_back({group, {}});
    return groups_.back().second;
  }

  std::vector<std::pair<std::string, Keys>> groups_;
};

}  // namespace pymca_test
