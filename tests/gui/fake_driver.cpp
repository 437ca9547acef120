// A stand-in for the simulation driver that the controls page starts.
// It records how it was started and then plays a script:
//   QEL_FAKE_DRIVER_RECORD  file that receives the process id, the working
//                           directory and each argument, one per line
//   QEL_FAKE_DRIVER_SCRIPT  file of commands, one per line:
//     out TEXT    write TEXT to standard output (escapes \n \r \t \\ \xHH;
//                 no line end is added, so a line can be split)
//     err TEXT    the same on standard error
//     sleep MS    wait
//     wait PATH   wait until the file PATH exists (the test's go-ahead)
//     signal N    end by signal N
//     exit N      end with status N (the default end is status 0)
// Writes go straight to the descriptors, unbuffered, like the driver's.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string unescape(const std::string &text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    char kind = text[++i];
    if (kind == 'n') bytes += '\n';
    else if (kind == 'r') bytes += '\r';
    else if (kind == 't') bytes += '\t';
    else if (kind == 'x' && i + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else bytes += kind;
  }
  return bytes;
}

void write_all(int fd, const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

void record_start(const char *path, int argc, char **argv) {
  char directory[4096];
  if (!getcwd(directory, sizeof directory)) directory[0] = '\0';
  std::ostringstream record;
  record << getpid() << '\n' << directory << '\n';
  for (int i = 0; i < argc; ++i) record << argv[i] << '\n';
  // Written under another name and renamed, so a reader never sees half.
  std::string partial = std::string(path) + ".partial";
  std::ofstream(partial) << record.str();
  std::rename(partial.c_str(), path);
}

}  // namespace

int main(int argc, char **argv) {
  if (const char *record = std::getenv("QEL_FAKE_DRIVER_RECORD")) record_start(record, argc, argv);
  const char *script_path = std::getenv("QEL_FAKE_DRIVER_SCRIPT");
  if (!script_path) return 0;
  std::ifstream script(script_path);
  std::string line;
  while (std::getline(script, line)) {
    std::string command = line.substr(0, line.find(' '));
    std::string argument = line.size() > command.size() ? line.substr(command.size() + 1) : "";
    if (command == "out") write_all(1, unescape(argument));
    else if (command == "err") write_all(2, unescape(argument));
    else if (command == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argument)));
    else if (command == "wait") {
      while (access(argument.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (command == "signal") raise(std::stoi(argument));
    else if (command == "exit") return std::stoi(argument);
  }
  return 0;
}
