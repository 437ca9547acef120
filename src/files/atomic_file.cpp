// Writing a file without ever leaving a half-written one in its place.

#include "files/atomic_file.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qel::files {

namespace {

// Writing through a symbolic link replaces the file it points to, not the
// link itself.
std::string resolve_link(const std::string &target) {
  // lstat describes the link itself, while stat would follow it and never show a link. A path that
  // does not exist yet comes back unchanged.
  struct stat info {};
  if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
  // With a null buffer realpath allocates the result, which is why it is freed below.
  char *resolved = realpath(target.c_str(), nullptr);
  if (resolved == nullptr) return target;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// A bare file name gives ".", so relative targets work in the checks as well.
std::string directory_of(const std::string &path) {
  gchar *dir = g_path_get_dirname(path.c_str());
  std::string result(dir);
  g_free(dir);
  return result;
}

std::string with_error(std::string what, int error_number) {
  return what + " (" + g_strerror(error_number) + ")";
}

}  // namespace

std::string unwritable_reason(const std::string &path) {
  if (path.empty()) return "the file name is empty";
  const std::string target = resolve_link(path);
  struct stat info {};
  if (stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return "it is a directory";
    // A file its owner protected from writing stays protected, although
    // the rename would be allowed to replace it (for root as well).
    if ((info.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0) return "the file is not writable";
  }
  const std::string dir = directory_of(target);
  if (stat(dir.c_str(), &info) != 0) return with_error("its directory " + dir + " cannot be used", errno);
  if (!S_ISDIR(info.st_mode)) return dir + " is not a directory";
  // Creating and renaming an entry needs both write and search permission on the directory.
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    return with_error("its directory " + dir + " takes no new file", errno);
  return {};
}

// Failure does not throw: on refusal fd_ stays -1, and is_open() tells the caller.
AtomicFile::AtomicFile(std::string target, int gzip_level) : shown_(target), target_(resolve_link(target)) {
  const std::string reason = unwritable_reason(shown_);
  if (!reason.empty()) {
    report(reason.c_str(), 0);
    return;
  }
  gchar *dir = g_path_get_dirname(target_.c_str());
  gchar *base = g_path_get_basename(target_.c_str());
  // The temporary file sits in the target's own directory because rename cannot cross file
  // systems. For a.xml the pattern is .a.xml.XXXXXX.
  gchar *pattern = g_strdup_printf(".%s.XXXXXX", base);
  gchar *temporary = g_build_filename(dir, pattern, nullptr);
  fd_ = g_mkstemp_full(temporary, O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    report("cannot create a temporary file beside it", errno);
  } else {
    // g_mkstemp_full has replaced the X's in place, so the name is copied only now. It stays empty
    // on failure, and discard() then has nothing to unlink.
    temporary_ = temporary;
    struct stat old {};
    // A replaced file keeps its permissions.
    if (stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd_, old.st_mode & 07777);
    if (gzip_level > 0) {
      // gzclose closes the descriptor it was given; the duplicate keeps fd_ open for the fsync in
      // commit().
      int gz_fd = dup(fd_);
      gchar mode[8];
      g_snprintf(mode, sizeof mode, "wb%d", gzip_level > 9 ? 9 : gzip_level);
      if (gz_fd >= 0) gz_ = gzdopen(gz_fd, mode);
      if (gz_ == nullptr) {
        if (gz_fd >= 0) close(gz_fd);
        report("cannot start the compressed stream", errno);
        // fd_ is valid here, so is_open() is still true; failed_ is what makes write() and
        // commit() refuse.
        failed_ = true;
      }
    }
  }
  g_free(temporary);
  g_free(pattern);
  g_free(base);
  g_free(dir);
}

// After a successful commit() all three handles are cleared and this does nothing.
AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::report(const char *what, int error_number) {
  // Only the first failure is printed, as later ones tend to follow from it.
  if (reported_) return;
  reported_ = true;
  if (error_number != 0)
    std::fprintf(stderr, "Could not write to %s: %s (%s)\n", shown_.c_str(), what, g_strerror(error_number));
  else
    std::fprintf(stderr, "Could not write to %s: %s\n", shown_.c_str(), what);
}

bool AtomicFile::write(const char *bytes, std::size_t count) {
  if (fd_ < 0 || failed_) return false;
  if (gz_ != nullptr) {
    while (count > 0) {
      // gzwrite returns its count as an int, so a chunk must not exceed INT_MAX: 3000000000 bytes
      // go as 2147483647 and then 852516353.
      unsigned chunk = count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<unsigned>(count);
      errno = 0;
      int written = gzwrite(gz_, bytes, chunk);
      if (written <= 0) {
        int gz_errno = 0;
        gzerror(gz_, &gz_errno);
        // errno has a meaning only when zlib reports Z_ERRNO; otherwise 0 leaves the system text
        // out.
        report("write failed", gz_errno == Z_ERRNO ? errno : 0);
        failed_ = true;
        return false;
      }
      bytes += written;
      count -= static_cast<std::size_t>(written);
    }
    return true;
  }
  while (count > 0) {
    ssize_t written = ::write(fd_, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A return of 0 sets no errno, so it is reported as a full disk.
      report("write failed", written < 0 ? errno : ENOSPC);
      failed_ = true;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool AtomicFile::commit() {
  if (fd_ < 0 || failed_) {
    discard();
    return false;
  }
  if (gz_ != nullptr) {
    errno = 0;
    // gzclose writes the remaining compressed data and the trailer, so it has to precede the
    // fsync. It releases the stream even on error, hence gz_ is cleared before the status is
    // tested.
    int status = gzclose(gz_);
    gz_ = nullptr;
    if (status != Z_OK) {
      report("finishing the compressed stream failed", errno);
      discard();
      return false;
    }
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  if (fsync(fd_) != 0) {
    report("flushing to disk failed", errno);
    discard();
    return false;
  }
  int status = close(fd_);
  // Cleared before the status test so that discard() does not close the same descriptor twice.
  fd_ = -1;
  if (status != 0) {
    report("closing failed", errno);
    discard();
    return false;
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    report("cannot move the new file into place", errno);
    discard();
    return false;
  }
  // The temporary name no longer exists after the rename; clearing it keeps the destructor from
  // unlinking that path.
  temporary_.clear();
  return true;
}

// Each handle is reset once released, so repeated calls are harmless, as when commit() fails and
// the destructor follows.
void AtomicFile::discard() {
  if (gz_ != nullptr) {
    gzclose(gz_);
    gz_ = nullptr;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    g_unlink(temporary_.c_str());
    temporary_.clear();
  }
}

bool write_file_atomically(const std::string &target, const char *bytes, std::size_t count) {
  // The early returns below rely on the destructor to remove the temporary file.
  AtomicFile file(target);
  if (!file.is_open()) return false;
  if (!file.write(bytes, count)) return false;
  return file.commit();
}

}  // namespace qel::files
