// The update check's plain rules: release tags and their versions, the
// comparison of versions, the release file's name, the published digest
// and the headings of the release notes, and where the settings come from.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model/preferences.h"
#include "model/release_tags.h"
#include "model/update_settings.h"
#include "model_test_support.h"

// Every dot needs a digit on both sides, and nothing else may appear, not even a space or a line
// end. The version goes into a file name later, so "9/../x" and "9%n" must fail here.
TEST(ReleaseTags, OnlyDigitsAndDotsMakeAVersion) {
  for (const char *good : {"5", "5.1", "6.0.1", "10.25"}) EXPECT_TRUE(is_release_version(good)) << good;
  for (const char *bad : {"", "5.", ".5", "5..1", "9%n", "9/../x", "5.1a", " 5.1", "5.1\n", "-1", "5,1"})
    EXPECT_FALSE(is_release_version(bad)) << bad;
}

// Two conditions apply in turn: the ref starts with the full tag prefix including its closing
// dash, and what follows the last dash is a valid version. "QEL-VOX-beta-5.2" passes with 5.2,
// while "QEL-VOX-5.1-rc1" leaves "rc1" and is skipped.
TEST(ReleaseTags, TheWholePrefixIsComparedAndTheTextAfterTheLastDashIsTheVersion) {
  struct Case {
    const char *ref;
    const char *version;  // none: skipped
  } cases[] = {
      {"refs/tags/QEL-VOX-5.1", "5.1"},       {"refs/tags/QEL-VOX-10.0.2", "10.0.2"},
      {"refs/tags/QEL-VOX-beta-5.2", "5.2"},  {"refs/tags/QEL-VOX-", nullptr},
      {"refs/tags/QEL-VOX", nullptr},         {"refs/tags/QEL-VOX5.1", nullptr},
      {"refs/tags/qel-vox-5.1", nullptr},     {"refs/heads/QEL-VOX-5.1", nullptr},
      {"refs/tags/QEL-VOX-9%n", nullptr},     {"refs/tags/QEL-VOX-9/../x", nullptr},
      {"refs/tags/QEL-VOX-5.1-rc1", nullptr},
  };
  for (const Case &c : cases) {
    // No value means the tag is to be skipped, which is how refs of branches and other names drop
    // out.
    const std::optional<std::string> version = release_version_of_ref(c.ref);
    if (c.version == nullptr)
      EXPECT_FALSE(version.has_value()) << c.ref;
    else
      EXPECT_EQ(version.value_or("(skipped)"), c.version) << c.ref;
  }
}

// A version counts as one decimal number, not part by part: 5.10 equals 5.1 and is older than 5.9.
// Of 6.0.1 only 6.0 counts, so it is not newer than 6.0 but is newer than 5.0.
TEST(ReleaseTags, VersionsCompareAsDecimalNumbers) {
  struct Case {
    const char *candidate, *than;
    bool newer;
  } cases[] = {
      {"5.1", "5.0", true},   {"5.0", "5.0", false},   {"4.9", "5.0", false},  {"5.9", "5.10", true},
      {"5.10", "5.9", false}, {"6.0.1", "6.0", false}, {"6.0.1", "5.0", true}, {"10", "9.99", true},
  };
  for (const Case &c : cases) EXPECT_EQ(release_is_newer(c.candidate, c.than), c.newer) << c.candidate << " " << c.than;
}

// The name is never used as a format string: only %s is replaced, and a %n in it stays as it is.
TEST(ReleaseTags, ReleaseFileNameTakesTheVersionByPlainReplacement) {
  EXPECT_EQ(release_file_name("QEL-VOX-%s-linux-x86_64.tar.gz", "5.1"), "QEL-VOX-5.1-linux-x86_64.tar.gz");
  EXPECT_EQ(release_file_name("QEL-VOX-%s-%n.zip", "5.1"), "QEL-VOX-5.1-%n.zip");
  EXPECT_TRUE(is_release_file_template("QEL-VOX-%s.tar.gz"));
  // A template needs exactly one %s and no slash or backslash, so that the result is a plain file
  // name and not a path.
  for (const char *bad : {"", "QEL-VOX.tar.gz", "%s-%s.tar.gz", "../%s.tar.gz", "dir/QEL-VOX-%s", "a\\%s"})
    EXPECT_FALSE(is_release_file_template(bad)) << bad;
}

// The line must begin with the exact text for this file name, followed by 32 hexadecimal digits in
// either case. Trailing blanks and a carriage return are tolerated; 31 or 33 digits are not. The
// answer "none" stands for no usable digest.
TEST(ReleaseTags, PublishedDigestIsTheFirstMatchingLineWithExactly32HexadecimalCharacters) {
  const std::string name = "QEL-VOX-5.1-linux-x86_64.tar.gz";
  const std::string digest = "0123456789abcdef0123456789abcdef";
  // Shared beginning of the cases, so that each of them varies just one thing about the line.
  const std::string line = "MD5 (" + name + ") = ";
  struct Case {
    std::string notes;
    std::string expected;
  } cases[] = {
      {"Title\nChecksum\n" + line + digest, digest},
      {"Title\n" + line + digest + " \r", digest},
      {"Title\n" + line + "0123456789ABCDEF0123456789ABCDEF", "0123456789ABCDEF0123456789ABCDEF"},
      {line + digest, "none"},  // the title line is not scanned
      {"Title\n" + line + digest.substr(0, 31), "none"},
      {"Title\n" + line + digest + "0", "none"},
      {"Title\n" + line + "0123456789abcdef0123456789abcdeg", "none"},
      {"Title\n" + line + "%n%n%n%n", "none"},
      {"Title\n MD5 (" + name + ") = " + digest, "none"},
      {"Title\nMD5 (QEL-VOX-5.2-linux-x86_64.tar.gz) = " + digest, "none"},
      {"Title\n" + line + "bad\n" + line + digest, "none"},  // the first line of the form decides
      {"Title\nno digest here", "none"},
      {"", "none"},
  };
  for (const Case &c : cases) EXPECT_EQ(published_digest(c.notes, name), c.expected) << c.notes;
}

TEST(ReleaseTags, SectionHeadingsStartWithTheirWordInAnyCase) {
  // Only the beginning is compared, so "Newer" passes through "New" and "changes in 5.1" through
  // "Changes".
  for (const char *heading :
       {"Changes", "changes in 5.1", "BUGFIXES", "New features", "Newer", "Checksum", "Important:", "Note", "notes"})
    EXPECT_TRUE(is_section_heading(heading)) << heading;
  // The word in the middle of a line, or after a blank or a bullet, does not make a heading.
  for (const char *line : {"", "* Changes", " New", "Renewed", "Fixes"}) EXPECT_FALSE(is_section_heading(line)) << line;
  // Splitting keeps empty pieces: three line ends give four lines, the last one empty.
  EXPECT_EQ(release_note_lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b", ""}));
}

class UpdateSettingsTest : public ConfigDirTest {};

// Goes through three states of the settings file in order: absent, first written by the program,
// and written by hand. The first check has to come before any preference is read, since that read
// creates the file.
TEST_F(UpdateSettingsTest, KeysAreReadWhenPresentAndNeverWritten) {
  const UpdateSettings defaults = default_update_settings();
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(defaults.tag_listing.rfind("https://", 0), 0u);
  EXPECT_TRUE(is_release_file_template(defaults.release_file));
  // Without a settings file the defaults apply and no file is made.
  UpdateSettings read = qelvox_gui_get_update_settings();
  EXPECT_EQ(read.tag_listing, defaults.tag_listing);
  EXPECT_EQ(read.release_file, defaults.release_file);
  EXPECT_EQ(read.trusted_certificate, "");
  EXPECT_FALSE(std::filesystem::exists(program_config_dir()));
  // A new settings file keeps its first-written layout, without them.
  qelvox_prefs_val any;
  // Asking for any preference makes the program write its settings file, which the next line
  // reads.
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_PREFS_M_LINES, &any), 1);
  const std::string first_written = read_text(program_config_dir() + "/preferences.ini");
  for (const char *key : {update_tag_listing_key, update_release_file_key, update_certificate_key})
    EXPECT_EQ(first_written.find(key), std::string::npos) << key;

  const std::string path = program_config_dir() + "/preferences.ini";
  const std::string text =
      "[Preferences]\nCheck for updates=false\nRelease tag listing=https://127.0.0.1:9/tags\n"
      "Release file name=QEL-VOX-%s.zip\nTrusted certificate file=/tmp/ca.pem\n";
  write_text(path, text);
  read = qelvox_gui_get_update_settings();
  EXPECT_EQ(read.tag_listing, "https://127.0.0.1:9/tags");
  EXPECT_EQ(read.release_file, "QEL-VOX-%s.zip");
  EXPECT_EQ(read.trusted_certificate, "/tmp/ca.pem");
  // Reading the settings must leave a user's file byte for byte as it was.
  EXPECT_EQ(read_text(path), text);

  // A release file name that would leave the Download folder is refused.
  write_text(path, "[Preferences]\nRelease file name=../../QEL-VOX-%s\n");
  // The warning goes to the error stream, so capturing has to begin before the settings are read.
  testing::internal::CaptureStderr();
  read = qelvox_gui_get_update_settings();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Release file name"), std::string::npos);
  // A refused value falls back to the default instead of being repaired.
  EXPECT_EQ(read.release_file, defaults.release_file);
}
