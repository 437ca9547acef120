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
//     output      write a valid output file where the input file (the last
//                 argument) names it: spectra and one line of the sample's
//                 first element that grow with the first layer's thickness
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
#include <vector>

#include "qel_data_structs.h"
#include "qel_xml.h"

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

// The counts follow the input, so that a scan shows in the plot: every
// channel of order k holds k times the first layer's thickness in um.
bool write_output_for(const char *input_path) {
  if (qel_xmlLoadCatalog() == 0) return false;
  qel_input *input = nullptr;
  if (qel_read_input_xml(input_path, &input) == 0) return false;
  const int n = input->general->n_interactions_trajectory;
  const int nchannels = input->detector->nchannels;
  const qel_layer &layer = input->composition->layers[0];
  const double level = layer.thickness * 1e4;
  std::vector<double> unconv(static_cast<std::size_t>(n + 1) * nchannels);
  std::vector<std::vector<double>> conv(n + 1, std::vector<double>(nchannels));
  std::vector<double *> conv_rows;
  for (int k = 0; k <= n; ++k) {
    for (int c = 0; c < nchannels; ++c) unconv[static_cast<std::size_t>(k) * nchannels + c] = conv[k][c] = k * level;
    conv_rows.push_back(conv[k].data());
  }
  // Slot 3 is KL3; its counts of order 1 follow the thickness as well.
  std::vector<double> brute(static_cast<std::size_t>(100) * 385 * n), var_red(brute.size());
  var_red[((static_cast<std::size_t>(layer.Z[0]) - 1) * 385 + 2) * n] = level;
  qel_output *output = qel_output_raw2struct(input, brute.data(), var_red.data(), conv_rows.data(), unconv.data(),
                                             const_cast<char *>(input_path), 0);
  const bool written = qel_write_output_xml(input->general->outputfile, output) == 1;
  qel_free_output(output);
  qel_free_input(input);
  return written;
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
    else if (command == "output" && (argc < 2 || !write_output_for(argv[argc - 1]))) return 3;
  }
  return 0;
}
