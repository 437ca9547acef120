/*
 * Reads a child's output from a descriptor and hands it on as lines of valid UTF-8.
 * read_pipe_lines feeds each block to a PipeLines, which keeps the unfinished tail between calls,
 * so one pipe needs the same PipeLines until its end. Repair happens on joined lines, so a
 * character split between two reads stays whole.
 */
#include "pipe_lines.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace qelvox_gui {

std::string repair_utf8(std::string_view bytes) {
  // With a length given, the validator also refuses NUL bytes.
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::string(bytes);
  std::string repaired;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const gchar *end = nullptr;
    const gchar *start = bytes.data() + i;
    // end is set to the first bad byte, so start to end is good text. For "a", a byte FF and "b"
    // the result is "a", one replacement and "b".
    g_utf8_validate(start, static_cast<gssize>(bytes.size() - i), &end);
    repaired.append(start, end);
    i += static_cast<std::size_t>(end - start);
    if (i < bytes.size()) {
      // A NUL byte or an invalid sequence: one replacement per bad byte.
      repaired += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return repaired;
}

std::vector<std::string> PipeLines::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t newline = bytes.find('\n'); newline != std::string_view::npos;
       newline = bytes.find('\n', start)) {
    // The newline stays in the line. After "ab", feeding "c\nd" returns "abc\n" and keeps "d".
    pending_.append(bytes.substr(start, newline + 1 - start));
    lines.push_back(repair_utf8(pending_));
    pending_.clear();
    start = newline + 1;
  }
  pending_.append(bytes.substr(start));
  // A child that never ends its line must not fill the memory: a very long
  // piece is shown as a line of its own.
  if (pending_.size() > max_line_bytes) {
    lines.push_back(repair_utf8(pending_));
    pending_.clear();
  }
  return lines;
}

// Hands out a last line that had no newline; a second call returns nothing.
std::vector<std::string> PipeLines::finish() {
  std::vector<std::string> lines;
  if (!pending_.empty()) lines.push_back(repair_utf8(pending_));
  pending_.clear();
  return lines;
}

PipeRead read_pipe_lines(int fd, PipeLines &lines, std::size_t max_bytes) {
  PipeRead result;
  std::array<char, 4096> buffer;
  std::size_t total = 0;
  // The limit is tested between reads, so the last block may pass it: a limit of 1 can still take
  // 4096 bytes.
  while (total < max_bytes) {
    ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0) {
      total += static_cast<std::size_t>(count);
      auto whole = lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
      result.lines.insert(result.lines.end(), std::make_move_iterator(whole.begin()),
                          std::make_move_iterator(whole.end()));
      continue;
    }
    if (count == 0) {
      auto last = lines.finish();
      result.lines.insert(result.lines.end(), last.begin(), last.end());
      result.status = PipeReadStatus::end_of_file;
      return result;
    }
    if (errno == EINTR) continue;
    // Nothing is waiting at the moment; the partial line remains in lines for the next call.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return result;
    result.status = PipeReadStatus::error;
    result.error_number = errno;
    return result;
  }
  return result;
}

bool set_nonblocking(int fd) {
  // F_SETFL replaces the whole set of status flags, so the current ones are fetched first and
  // kept.
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

}  // namespace qelvox_gui
