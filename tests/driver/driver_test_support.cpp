/*
 * Runs the staged programs as child processes and checks what they print and write. run() starts a
 * program and collects its output, errors and exit status; simulate() and xmllint_valid() build
 * argument lists and go through it. reduced_example() writes a smaller example input into a
 * directory, and run_arguments() places both cache files in the directory it is given.
 * copy_caches() therefore has to fill that directory before simulate() if stored caches are to be
 * used. The last functions pick stage lines out of the output, compare numbers within a tolerance
 * and check spectrum files.
 */
#include "driver_test_support.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "qel_xml.h"

#include <cmath>
#include <cstdlib>

namespace driver_test {

namespace {

// The result points into the given strings, so they must outlive it and stay unchanged. The null
// at the end marks the end of the argument list for g_spawn_sync().
std::vector<gchar *> c_strings(const std::vector<std::string> &strings) {
  std::vector<gchar *> pointers;
  for (const std::string &s : strings) pointers.push_back(const_cast<gchar *>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string stage_dir() { return QEL_STAGE_DIR; }
std::string staged_program(const std::string &program) { return stage_dir() + "/bin/" + program; }
std::string test_database() { return QEL_TEST_DATABASE; }
std::string example_path(const std::string &name) { return std::string(QEL_EXAMPLES_DIR) + "/" + name; }

Result run(const std::string &program, const std::vector<std::string> &arguments, const std::string &working_dir,
           const Environment &environment) {
  // A bare name such as "qelvox" is taken from the staged bin directory, while a name with a slash
  // is used as the path it is.
  std::vector<std::string> argv{program.find('/') == std::string::npos ? staged_program(program) : program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<gchar *> c_argv = c_strings(argv);
  Result result;
  gchar *out = nullptr, *err = nullptr;
  gint wait_status = 0;
  GError *error = nullptr;
  // This is a private copy of the environment, so the changes reach only the child. Setting a
  // variable may move the array, which is why the result is assigned back.
  gchar **envp = g_get_environ();
  for (const auto &[name, value] : environment) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
  const gboolean spawned =
      g_spawn_sync(working_dir.empty() ? nullptr : working_dir.c_str(), c_argv.data(), envp, G_SPAWN_DEFAULT,
                   nullptr, nullptr, &out, &err, &wait_status, &error);
  g_strfreev(envp);
  // When the start fails there is no output to read, so the test is marked as failed and the
  // untouched Result returned.
  if (!spawned) {
    ADD_FAILURE() << "could not run " << argv[0] << ": " << error->message;
    g_error_free(error);
    return result;
  }
  result.out = out;
  result.err = err;
  g_free(out);
  g_free(err);
  // A child ended by a signal has no exit code, so status then keeps its initial value.
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  return result;
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

bool contains(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

qel_input *read_input(const std::string &path) {
  // A static local is set once, on the first call, so the catalog is loaded a single time per test
  // program.
  static const int catalog = qel_xmlLoadCatalog();
  EXPECT_EQ(catalog, 1);
  // The pointer starts as null, which is how reduced_example() recognises an input that could not
  // be read.
  qel_input *input = nullptr;
  EXPECT_EQ(qel_read_input_xml(path.c_str(), &input), 1) << path;
  return input;
}

void write_input(const std::string &path, qel_input *input) {
  ASSERT_EQ(qel_write_input_xml(path.c_str(), input), 1) << path;
}

std::string reduced_example(const std::string &example, const std::string &dir, const std::string &output_name,
                            int n_photons_interval, int n_photons_line) {
  qel_input *input = read_input(example_path(example));
  if (input == nullptr) return "";
  input->general->n_photons_interval = n_photons_interval;
  input->general->n_photons_line = n_photons_line;
  g_free(input->general->outputfile);
  // A relative output name is placed in dir, while an absolute one is kept, so a test can send the
  // output elsewhere.
  const std::string output =
      g_path_is_absolute(output_name.c_str()) ? output_name : dir + "/" + output_name;
  input->general->outputfile = g_strdup(output.c_str());
  const std::string path = dir + "/" + example;
  write_input(path, input);
  qel_free_input(input);
  return path;
}

int xmllint_valid(const std::string &path, std::string &messages) {
  const std::string catalog = stage_dir() + "/share/qelvox/qelvox-catalog.xml";
  // Going through env gives run() a path with a slash, so it doesn't look for xmllint among the
  // staged programs. With --nonet the document type must be found through the staged catalog or
  // locally.
  std::vector<std::string> argv{"/usr/bin/env", "XML_CATALOG_FILES=" + catalog, "xmllint", "--noout", "--valid",
                                "--nonet", path};
  Result result = run(argv[0], {argv.begin() + 1, argv.end()});
  messages = result.err;
  return result.status;
}

std::vector<std::string> run_arguments(const std::string &dir) {
  return {"--with-hdf5-data=" + test_database(), "--with-solid-angles-data=" + dir + "/solid-angles.h5",
          "--with-escape-ratios-data=" + dir + "/escape-ratios.h5"};
}

std::string shared_cache_dir(const std::string &example) {
  // The name is cut at its first dot, so "a.b.c" gives "a"; a name without a dot is used whole.
  return std::string(QEL_TEST_BINARY_DIR) + "/caches/" + example.substr(0, example.find('.'));
}

void copy_caches(const std::string &dir, const std::string &example) {
  for (const char *name : {"solid-angles.h5", "escape-ratios.h5"}) {
    const std::filesystem::path from = std::filesystem::path(shared_cache_dir(example)) / name;
    // A cache that isn't there is skipped without a failure, so the directory may end up with both
    // files, one or none.
    if (std::filesystem::exists(from))
      std::filesystem::copy_file(from, std::filesystem::path(dir) / name,
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

Result simulate(const std::string &dir, const std::string &input, const std::vector<std::string> &extra,
                const Environment &environment) {
  std::vector<std::string> arguments = run_arguments(dir);
  // Extra options follow the standard ones, and the input file comes last as the positional
  // argument.
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(input);
  return run("qelvox", arguments, dir, environment);
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline() drops the newline and yields no empty entry after a final one, so "a\nb\n" gives two
  // lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The stage lines of the progress protocol among the output, in order.
std::vector<std::string> stage_lines(const std::string &out) {
  static const std::vector<std::string> stages = {"Solid angle grid already present in ",
                                                  "Operating in brute-force mode: solid angle grid is redundant",
                                                  "Precalculating solid angle grid",
                                                  "Simulating interactions",
                                                  "Interactions simulation finished",
                                                  "Precalculating escape peak ratios",
                                                  "Escape peak ratios already present in ",
                                                  "No escape peaks requested: escape peak calculation is redundant"};
  std::vector<std::string> found;
  for (const std::string &line : lines_of(out)) {
    for (const std::string &stage : stages) {
      // An entry ending in a space is followed by a path in the real output, so it matches as a
      // prefix; the others must equal the whole line. The entry is stored instead of the line,
      // which keeps paths out of the result.
      const bool prefix_only = stage.back() == ' ';
      if (prefix_only ? line.rfind(stage, 0) == 0 : line == stage) found.push_back(stage);
    }
  }
  return found;
}

// Numbers compared to the precision the files carry, other text exactly.
testing::AssertionResult same_numbers(const std::string &a, const std::string &b) {
  // Runs of blanks, tabs and commas count as one separator, but each newline is a token, so values
  // moved to another line are noticed. Newlines at the very end are dropped.
  const auto tokens = [](const std::string &text) {
    std::vector<std::string> all;
    std::string token;
    for (char c : text) {
      if (c == ' ' || c == '\t' || c == ',' || c == '\n') {
        if (!token.empty()) all.push_back(token);
        token.clear();
        if (c == '\n') all.push_back("\n");
      } else {
        token += c;
      }
    }
    if (!token.empty()) all.push_back(token);
    while (!all.empty() && all.back() == "\n") all.pop_back();
    return all;
  };
  const std::vector<std::string> ta = tokens(a), tb = tokens(b);
  if (ta.size() != tb.size())
    return testing::AssertionFailure() << ta.size() << " tokens against " << tb.size();
  for (std::size_t i = 0; i < ta.size(); i++) {
    char *end_a = nullptr, *end_b = nullptr;
    const double va = std::strtod(ta[i].c_str(), &end_a), vb = std::strtod(tb[i].c_str(), &end_b);
    // A token is a number only if strtod() consumed all of it on both sides; "12abc" is compared
    // as text.
    const bool numbers = *end_a == '\0' && *end_b == '\0' && !ta[i].empty() && ta[i] != "\n";
    // The tolerance scales with the larger value: 100 and 100.0005 differ by 0.0005, under the
    // limit of 0.001, and pass. Against 0 the other value must be 0 as well.
    if (numbers ? std::fabs(va - vb) > 1e-5 * std::max(std::fabs(va), std::fabs(vb)) : ta[i] != tb[i])
      return testing::AssertionFailure() << "token " << i << ": " << ta[i] << " against " << tb[i];
  }
  return testing::AssertionSuccess();
}

// The SPE format: header, calibration, channel range and 8 values a line.
void expect_spe_format(const std::string &text, int nchannels, double gain, double zero) {
  char calibration[64];
  std::snprintf(calibration, sizeof calibration, "%g %g\n\n", zero, gain);
  const std::string header =
      std::string("$SPEC_ID:\n\n$MCA_CAL:\n2\n") + calibration + "$DATA:\n0\t" + std::to_string(nchannels - 1) + "\n";
  // This has to be an ASSERT, because substr() below throws if the text is shorter than the
  // header.
  ASSERT_EQ(text.substr(0, header.size()), header);
  const std::string data = text.substr(header.size());
  std::istringstream values(data);
  int count = 0;
  for (double value; values >> value;) count++;
  EXPECT_EQ(count, nchannels);
  const std::vector<std::string> data_lines = lines_of(data);
  // Adding 7 rounds up, so 2048 channels need 256 lines and 10 channels need 2.
  EXPECT_EQ(static_cast<int>(data_lines.size()), (nchannels + 7) / 8);
  if (nchannels % 8 == 0) {
    EXPECT_EQ(data.back(), '\n');
  } else {
    // A last line with fewer than 8 values ends in five blanks and no newline. The size is checked
    // first so that the subtraction can't wrap below zero.
    ASSERT_GE(data.size(), 5u);
    EXPECT_EQ(data.substr(data.size() - 5), "     ");
  }
}

}  // namespace driver_test
