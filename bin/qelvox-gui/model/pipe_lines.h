#pragma once
// Lines of a child's output pipe, read without blocking: bytes are
// collected until a line is whole, and every line is made valid UTF-8
// before anyone shows it.

#include <string>
#include <string_view>
#include <vector>

namespace qelvox_gui {

// Invalid byte sequences each become U+FFFD; valid text is unchanged.
std::string repair_utf8(std::string_view bytes);

class PipeLines {
 public:
  // Appends bytes; returns the lines that became whole, each with its
  // terminator ("\n", so "\r\n" stays as read), repaired.
  std::vector<std::string> feed(std::string_view bytes);
  // At end of file: the last line without terminator, if any, repaired.
  std::vector<std::string> finish();
  bool holds_partial_line() const { return !pending_.empty(); }

  static constexpr std::size_t max_line_bytes = 1 << 20;

 private:
  std::string pending_;
};

enum class PipeReadStatus { more_later, end_of_file, error };

struct PipeRead {
  PipeReadStatus status = PipeReadStatus::more_later;
  std::vector<std::string> lines;
  int error_number = 0;
};

// Reads what a non-blocking descriptor holds now (up to max_bytes) and
// splits it. At end of file the partial line is flushed into lines.
PipeRead read_pipe_lines(int fd, PipeLines &lines, std::size_t max_bytes = 1 << 16);

// Makes a descriptor non-blocking; false when that fails.
bool set_nonblocking(int fd);

}  // namespace qelvox_gui
