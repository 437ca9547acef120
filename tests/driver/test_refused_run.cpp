// Runs that qelvox must refuse before it simulates anything: inputs that
// would exhaust memory, and output paths that cannot be written or that
// would overwrite another file of the run. Every refusal leaves the files
// that stood before byte for byte as they were.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "driver_test_support.h"

using namespace driver_test;
namespace fs = std::filesystem;

namespace {

// Where the files go does not depend on the physics: the quickest run serves.
const std::vector<std::string> quick = {"--verbose", "--disable-variance-reduction", "--disable-escape-peaks"};

// Every regular file below dir with its bytes, and the symbolic links with
// their targets.
std::map<std::string, std::string> snapshot(const std::string &dir) {
  // A map sorts by path, so two snapshots compare equal whatever order the directory is read in.
  // Directories are not recorded, so a new empty one would not show.
  std::map<std::string, std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    // Links have to be tested first: is_regular_file follows a link, so a link to a file would
    // otherwise be recorded by the contents of its target, and replacing the link with a copy
    // would go unnoticed.
    if (entry.is_symlink())
      files[path] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      files[path] = read_file(path);
  }
  return files;
}

// Gives each test a scratch directory and a reduced example whose output is result.qlvo in that
// directory. Tests derive their inputs from input_ under other names and leave input_ itself
// unchanged.
class RefusedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can rely on dir_ and
    // input_ being set.
    if (!file_exists(test_database())) GTEST_SKIP() << "no test database at " << test_database();
    dir_ = scratch_dir();
    // 20 and 200 photons are a tenth of the helper's defaults.
    input_ = reduced_example("painted-panel.qlvi", dir_, "result.qlvo", 20, 200);
  }
  // The input with one field of its text replaced.
  std::string variant(const std::string &name, const std::string &from, const std::string &to) {
    std::string text = read_file(input_);
    const std::size_t at = text.find(from);
    // This is an EXPECT because the fatal ASSERT needs a function returning void. The test is
    // therefore marked as failed but goes on, and the condition below keeps replace from throwing;
    // the file is then written without the change.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    const std::string path = dir_ + "/" + name;
    write_file(path, text);
    return path;
  }
  std::string dir_, input_;
};

// One row: a piece of the example's text, its oversized replacement, and the message that must
// result. The name serves as both file name and trace label.
struct OversizedCase {
  const char *name;
  const char *from, *to;
  const char *field;  // named in the message, with its limit
};

}  // namespace

TEST_F(RefusedRun, InputsThatWouldExhaustMemoryAreRefusedWithTheirField) {
  // Each "from" text must occur literally in the reduced example. The trajectory pattern ends with
  // the "<" of the closing tag, so it matches the value 4 only and not a longer number starting
  // with 4. The value 100001 tests the limit of 100000 from one step above.
  const OversizedCase cases[] = {
      {"channels", "<nchannels>2048</nchannels>", "<nchannels>100000000</nchannels>",
       "detector nchannels 100000000 is above the limit of 100000"},
      {"channels_just_above", "<nchannels>2048</nchannels>", "<nchannels>100001</nchannels>",
       "detector nchannels 100001 is above the limit of 100000"},
      {"orders", "<n_interactions_trajectory>4<", "<n_interactions_trajectory>1000000<",
       "general n_interactions_trajectory 1000000 is above the limit of 100"},
  };
  for (const OversizedCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = variant(std::string(c.name) + ".qlvi", c.from, c.to);
    Result r = simulate(dir_, input, quick);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.field)) << r.err;
    EXPECT_FALSE(contains(r.out, "Simulating interactions")) << r.out;
    EXPECT_FALSE(file_exists(dir_ + "/result.qlvo"));
  }
}

// Within the limits, a run that needs more memory than the process may use
// is refused as well. The address-space limit that shows it would also
// stop the sanitizers' shadow memory, so it is tried in plain builds only.
TEST_F(RefusedRun, RunAboveTheMemoryThisProcessMayUseIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit and the address sanitizer exclude each other";
#endif
  const std::string input = variant("large.qlvi", "<nchannels>2048</nchannels>", "<nchannels>100000</nchannels>");
  // Both fields are set exactly to their limits, 100 here and 100000 channels below. The check of
  // single fields lets them pass, so only the check of the memory needed in total can refuse the
  // run.
  const std::string deep = variant("deep.qlvi", "<n_interactions_trajectory>4<", "<n_interactions_trajectory>100<");
  std::string text = read_file(deep);
  // 27 is the length of the text searched for: 11 characters for the opening tag, 4 for the number
  // and 12 for the closing tag.
  text.replace(text.find("<nchannels>2048</nchannels>"), 27, "<nchannels>100000</nchannels>");
  write_file(deep, text);
  // prlimit sets the address-space limit, in bytes, and then starts the program under it. The "--"
  // ends its own options, so those that follow go to qelvox.
  std::vector<std::string> arguments = {"--as=600000000", "--", staged_program("qelvox")};
  // simulate() is not used here, because prlimit has to be the program started, so the usual
  // arguments are added by hand.
  for (const std::string &a : run_arguments(dir_)) arguments.push_back(a);
  for (const std::string &a : quick) arguments.push_back(a);
  // A fixed thread count keeps the outcome from depending on the default of the machine.
  arguments.push_back("--set-threads=2");
  arguments.push_back(deep);
  Result r = run("/usr/bin/prlimit", arguments, dir_);
  EXPECT_EQ(r.status, 1) << r.err;
  // The message must name both fields, since it is their combination that is too large.
  EXPECT_TRUE(contains(r.err, "nchannels 100000")) << r.err;
  EXPECT_TRUE(contains(r.err, "n_interactions_trajectory 100")) << r.err;
  EXPECT_TRUE(contains(r.err, "more than the")) << r.err;
  EXPECT_FALSE(contains(r.out, "Simulating interactions")) << r.out;
}

namespace {

// One case of the path test. Both functions receive the directory because it is known only at run
// time, and the expected message contains full paths.
struct PathCase {
  const char *name;
  // Prepares the directory and returns the input file and the extra
  // arguments of the run.
  std::function<std::pair<std::string, std::vector<std::string>>(const std::string &dir, const std::string &input)>
      arrange;
  std::function<std::string(const std::string &dir)> message;  // a part of standard error
};

// Lets the lambdas below return their input and arguments without spelling out the pair type.
std::pair<std::string, std::vector<std::string>> with(const std::string &input, std::vector<std::string> args) {
  return {input, std::move(args)};
}

}  // namespace

TEST_F(RefusedRun, CollidingAndUnwritablePathsAreRefusedBeforeTheSimulation) {
  const std::vector<PathCase> cases = {
      {"output_is_input",
       [](const std::string &d, const std::string &input) {
         const std::string self = d + "/self.qlvi";
         // The pattern [^<]* cannot run past the next tag, so only the content of the outputfile
         // element changes, and the file then names itself as its output.
         write_file(self, std::regex_replace(read_file(input), std::regex("<outputfile>[^<]*</outputfile>"),
                                             "<outputfile>" + self + "</outputfile>"));
         return with(self, {});
       },
       [](const std::string &d) { return "Could not write to " + d + "/self.qlvi: it is the input file " + d + "/self.qlvi"; }},
      {"csv_is_input",
       [](const std::string &d, const std::string &input) { return with(input, {"--csv-file=" + input}); },
       [](const std::string &d) { return "Could not write to " + d + "/painted-panel.qlvi: it is the input file"; }},
      {"two_side_files_one_name",
       [](const std::string &d, const std::string &input) {
         // The two names differ as text and neither file exists yet, so the collision shows
         // neither by comparing strings nor by looking up an existing file.
         return with(input, {"--csv-file=" + d + "/spectra.csv", "--csv-file-unconvoluted=" + d + "/./spectra.csv"});
       },
       [](const std::string &d) {
         return "Could not write to " + d + "/spectra.csv: it is the same file as " + d + "/./spectra.csv";
       }},
      {"svg_is_output",
       [](const std::string &d, const std::string &input) {
         // The earlier result exists before the run, so the snapshots show whether the refusal
         // left it alone.
         write_file(d + "/result.qlvo", "an earlier result\n");
         return with(input, {"--svg-file=" + d + "/result.qlvo"});
       },
       [](const std::string &d) { return "Could not write to " + d + "/result.qlvo: it is the same file as " + d + "/result.qlvo"; }},
      {"spe_order_is_csv",
       [](const std::string &d, const std::string &input) {
         // --spe-file takes the start of a name, to which the interaction order and ".spe" are
         // added. The prefix "spectra" therefore yields spectra_2.spe for order 2, the very name
         // given for the CSV file.
         write_file(d + "/spectra_2.spe", "an earlier spectrum\n");
         return with(input, {"--spe-file=" + d + "/spectra", "--csv-file=" + d + "/spectra_2.spe"});
       },
       [](const std::string &d) { return "Could not write to " + d + "/spectra_2.spe: it is the same file as"; }},
      {"directory_as_output",
       [](const std::string &d, const std::string &input) {
         fs::create_directories(d + "/result.qlvo");
         return with(input, {});
       },
       [](const std::string &d) { return "Could not write to " + d + "/result.qlvo: it is a directory"; }},
      {"directory_as_csv",
       [](const std::string &d, const std::string &input) {
         fs::create_directories(d + "/spectra.csv");
         // The SPE files alone could be written. The comparison of the snapshots shows that none
         // of them was made before the CSV path was refused.
         return with(input, {"--spe-file=" + d + "/spectra", "--csv-file=" + d + "/spectra.csv"});
       },
       [](const std::string &d) { return "Could not write to " + d + "/spectra.csv: it is a directory"; }},
      {"read_only_csv",
       [](const std::string &d, const std::string &input) {
         write_file(d + "/spectra.csv", "protected\n");
         chmod((d + "/spectra.csv").c_str(), 0444);
         return with(input, {"--csv-file=" + d + "/spectra.csv"});
       },
       [](const std::string &d) { return "Could not write to " + d + "/spectra.csv: the file is not writable"; }},
      {"csv_linked_to_input",
       [](const std::string &d, const std::string &input) {
         // The link has a name of its own but leads to the input, so writing through it would
         // destroy the input.
         fs::create_symlink(input, d + "/linked.csv");
         return with(input, {"--csv-file=" + d + "/linked.csv"});
       },
       [](const std::string &d) { return "Could not write to " + d + "/linked.csv: it is the input file"; }},
      {"html_in_missing_directory",
       [](const std::string &d, const std::string &input) {
         return with(input, {"--htm-file=" + d + "/missing/report.html"});
       },
       [](const std::string &d) {
         return "Could not write to " + d + "/missing/report.html: its directory " + d + "/missing cannot be used";
       }},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own directory and input, so files left by one cannot influence the next.
    const std::string dir = dir_ + "/" + c.name;
    fs::create_directories(dir);
    const std::string input = reduced_example("painted-panel.qlvi", dir, "result.qlvo", 20, 200);
    // This has to come before the snapshot: the files that arrange() creates belong to the state
    // that the run must preserve.
    const auto [run_input, extra] = c.arrange(dir, input);
    const auto before = snapshot(dir);
    std::vector<std::string> arguments = quick;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    Result r = simulate(dir, run_input, arguments);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.message(dir))) << r.err;
    // One line says what is wrong.
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(contains(r.out, "Simulating interactions")) << r.out;
    const auto after = snapshot(dir);
    // The maps are compared inside EXPECT_TRUE so that a failure prints two counts and not the
    // full contents of every file.
    EXPECT_TRUE(after == before) << "files changed, added or removed: " << before.size() << " before, "
                                 << after.size() << " after";
    // Makes the file of the read_only_csv case writable again. Where there is no such path the
    // call fails without effect.
    chmod((dir + "/spectra.csv").c_str(), 0644);
  }
}

// The side files follow the library's policy: a link is written through,
// so the file it names gets the spectra and the link stays.
TEST_F(RefusedRun, LinkedSideFileReplacesTheFileItNames) {
  copy_caches(dir_, "painted-panel.qlvi");
  write_file(dir_ + "/real.csv", "an earlier spectrum\n");
  fs::create_symlink(dir_ + "/real.csv", dir_ + "/linked.csv");
  Result r = simulate(dir_, input_, {"--disable-variance-reduction", "--disable-escape-peaks",
                                     "--csv-file=" + dir_ + "/linked.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_ + "/linked.csv"));
  const std::string csv = read_file(dir_ + "/real.csv");
  // The example has 2048 channels and the CSV file one line for each; the text that stood there
  // before had a single line.
  EXPECT_EQ(lines_of(csv).size(), 2048u);
  EXPECT_EQ(csv.rfind("0,", 0), 0u) << csv.substr(0, 40);
}

// An interrupted build of the physics database leaves nothing behind.
TEST(DatabaseBuilder, InterruptedBuildLeavesNoTemporaryFile) {
  const std::string dir = scratch_dir();
  const std::string target = dir + "/qelvoxdata.h5";
  GPid pid = 0;
  // The argument array needs writable characters, so both strings are kept in variables that
  // outlive the call.
  std::string program = staged_program("qelvox-db"), target_argument = target;
  std::vector<gchar *> argv = {program.data(), target_argument.data(), nullptr};
  GError *error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the child would not be left for the waitpid below, and its
  // exit status would be lost.
  ASSERT_TRUE(g_spawn_async(dir.c_str(), argv.data(), nullptr,
                            static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                            nullptr, &pid, &error))
      << (error != nullptr ? error->message : "");
  // Wait until the build has begun to write.
  bool writing = false;
  // Waits at most 600 times 50 ms, about 30 seconds. A signal sent before anything was written
  // would prove nothing about the cleanup.
  for (int i = 0; i < 600 && !writing; i++) {
    for (const auto &entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file() && entry.file_size() > 0) writing = true;
    if (!writing) g_usleep(50000);
  }
  EXPECT_TRUE(writing);
  kill(pid, SIGTERM);
  int status = 0;
  // Waiting for the end of the process comes before looking at the directory, so that its cleanup
  // is over by then.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  g_spawn_close_pid(pid);
  // The builder must die from the signal itself. A normal exit after the cleanup would fail here,
  // although the directory would be empty.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // The streamed part is evaluated only on failure, when the list has a first element to show.
  EXPECT_TRUE(list_dir(dir).empty()) << list_dir(dir).front();

  // A directory as the target is refused before the build starts.
  Result r = run("qelvox-db", {dir});
  EXPECT_EQ(r.status, 1);
  // The whole of standard error is compared, so no second message may accompany the refusal.
  EXPECT_EQ(r.err, "Could not write to " + dir + ": it is a directory\n");
  EXPECT_TRUE(list_dir(dir).empty());
}
