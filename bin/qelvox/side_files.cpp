// SPE and CSV files, written with a point as decimal separator (the
// driver sets a locale that uses one).

#include "side_files.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qelvox_driver {

namespace {

// printf-style formatting into a std::string.
template <typename... Values>
void append_formatted(std::string &text, const char *format, Values... values) {
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, format, values...);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    text.append(buffer, static_cast<std::size_t>(length));
    return;
  }
  std::string wide(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(wide.data(), wide.size(), format, values...);
  text.append(wide.data(), static_cast<std::size_t>(length));
}

// A new file gets the permissions fopen would give it; a replaced one
// keeps its own.
mode_t mode_for(const std::string &target) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::open() {
  discard();
  std::string pattern = target_ + ".XXXXXX";
  fd_ = g_mkstemp(pattern.data());
  if (fd_ < 0) return false;
  temporary_ = pattern;
  if (::fchmod(fd_, mode_for(target_)) != 0) failed_ = true;
  return !failed_;
}

bool ReplacingFile::write(std::string_view text) {
  if (fd_ < 0 || failed_) return false;
  while (!text.empty()) {
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool ReplacingFile::commit() {
  if (fd_ < 0 || failed_) return false;
  const bool synced = ::fsync(fd_) == 0;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed || g_rename(temporary_.c_str(), target_.c_str()) != 0) {
    failed_ = true;
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}

void ReplacingFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) g_unlink(temporary_.c_str());
  temporary_.clear();
}

std::string spe_text(const double *spectrum, int nchannels, Calibration calibration) {
  std::string text = "$SPEC_ID:\n\n$MCA_CAL:\n2\n";
  append_formatted(text, "%g %g\n\n", calibration.zero, calibration.gain);
  text += "$DATA:\n";
  append_formatted(text, "0\t%i\n", nchannels - 1);
  for (int j = 0; j < nchannels; j++) {
    append_formatted(text, "%g", spectrum[j]);
    text += (j + 1) % 8 == 0 ? "\n" : "     ";
  }
  return text;
}

std::string csv_text(const double *const *spectra, int first_order, int last_order, int nchannels,
                     Calibration calibration) {
  std::string text;
  for (int j = 0; j < nchannels; j++) {
    append_formatted(text, "%i,%g", j, j * calibration.gain + calibration.zero);
    for (int order = first_order; order <= last_order; order++) append_formatted(text, ",%g", spectra[order][j]);
    text += '\n';
  }
  return text;
}

std::string spe_file_name(const std::string &prefix, int order) {
  return prefix + "_" + std::to_string(order) + ".spe";
}

}  // namespace qelvox_driver
