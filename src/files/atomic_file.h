#pragma once
// A file that replaces its target only once it has been written completely:
// the bytes go to a temporary file beside the target, which is flushed to
// disk and renamed over the target on commit. Without commit (a failed
// write, an exception, a full disk) the temporary file is removed and the
// old target stays as it was.

#include <zlib.h>

#include <string>

#include "qel_export.h"

namespace qel::files {

// The one policy of every writer of the library and its programs: a
// symbolic link is written through (the file it names is replaced, the
// link stays); a directory, a write-protected file (no write permission
// for anyone, or none for this process) and a file in a directory that
// does not exist or takes no new file are refused. Returns why the path
// cannot be written, or an empty text when it can.
QEL_API std::string unwritable_reason(const std::string &path);

class QEL_API AtomicFile {
 public:
  // gzip_level 0 writes plain bytes, 1..9 a gzip stream of that level.
  AtomicFile(std::string target, int gzip_level = 0);
  ~AtomicFile();
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  // False when the temporary file could not be made; the reason is printed.
  bool is_open() const { return fd_ >= 0; }
  // False after the first failed write; later writes do nothing.
  bool write(const char *bytes, std::size_t count);
  // Flushes, closes and renames into place; false (reason printed) when any
  // step failed, leaving the target untouched.
  bool commit();

  const std::string &target() const { return target_; }
  // Whether a failure has been reported already.
  bool reported() const { return reported_; }

 private:
  void report(const char *what, int error_number);
  void discard();

  std::string shown_;  // the path as the caller gave it, for messages
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  gzFile gz_ = nullptr;
  bool failed_ = false;
  bool reported_ = false;
};

// Writes the whole text atomically; false after a message.
QEL_API bool write_file_atomically(const std::string &target, const char *bytes, std::size_t count);

}  // namespace qel::files
