/*
 * These tests check how preferences are read from and stored in an ini file, and what happens when
 * that file is absent, incomplete, unparsable or holds odd values. Most go through the program's
 * get and set calls and then look at the file separately with GLib, so that an error shared by the
 * program's reader and writer still shows. The helper that alters one key first lets the program
 * create its default file, then edits that. Where a read hands back allocated memory, the test
 * frees it with the function that fits its type.
 */
#include "model/preferences.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model_test_support.h"

namespace {

std::string prefs_path() { return program_config_dir() + "/preferences.ini"; }

// The settings file as GLib reads it, independent of the program's code.
struct KeyFile {
  // Owned by this object and freed in the destructor, so use it in place and do not copy it. A
  // temporary is fine, since the methods return copies that outlive it.
  GKeyFile *file = g_key_file_new();
  explicit KeyFile(const std::string &path) {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed load
    // is recorded and the test goes on.
    EXPECT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr)) << path;
  }
  ~KeyFile() { g_key_file_free(file); }
  // Gives the keys in file order, which the tests rely on when they compare whole lists or the
  // first and last key. The group has to exist.
  std::vector<std::string> keys(const char *group) const {
    gsize n = 0;
    gchar **names = g_key_file_get_keys(file, group, &n, nullptr);
    std::vector<std::string> result(names, names + n);
    g_strfreev(names);
    return result;
  }
  std::string value(const char *group, const char *key) const {
    gchar *text = g_key_file_get_value(file, group, key, nullptr);
    // A missing key gives a marker text, so it can be told apart from a key stored with an empty
    // value.
    std::string result(text ? text : "(missing)");
    g_free(text);
    return result;
  }
};

// A complete file with one key's value replaced (or removed with none).
void write_prefs_with(const char *group, const char *key, const char *value) {
  qelvox_prefs_val any;
  // Called for its side effect: the read creates the file with its defaults if there is none. The
  // value itself is not used.
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_PREFS_M_LINES, &any), 1);
  GKeyFile *file = g_key_file_new();
  // Comments are kept on loading so that saving writes them out again; without the flag the edit
  // would also strip the file's notes.
  ASSERT_TRUE(g_key_file_load_from_file(file, prefs_path().c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr));
  if (value) g_key_file_set_value(file, group, key, value);
  else g_key_file_remove_key(file, group, key, nullptr);
  ASSERT_TRUE(g_key_file_save_to_file(file, prefs_path().c_str(), nullptr));
  g_key_file_free(file);
}

using PreferencesTest = ConfigDirTest;

TEST_F(PreferencesTest, FirstReadMakesTheDirectoryAndTheWholeFileOfDefaults) {
  qelvox_prefs_val value;
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_PREFS_PILE_UP, &value), 1);
  EXPECT_FALSE(value.b);

  const std::string text = read_text(prefs_path());
  // Searching backwards from position 0 can match only at the start, so this tests that the
  // warning is the first line.
  EXPECT_EQ(text.rfind("#Modify this file at your own risk!\n", 0), 0u) << text;
  KeyFile file(prefs_path());
  EXPECT_EQ(file.keys("Preferences"),
            (std::vector<std::string>{"Check for updates", "M lines", "Radiative cascade", "Non-radiative cascade",
                                      "Variance reduction", "Pile-up", "Poisson noise", "Escape peaks",
                                      "Advanced Compton", "OpenCL", "Download locations",
                                      "Custom detector response"}));
  EXPECT_EQ(file.keys("Ebel last used").size(), 18u);
  EXPECT_EQ(file.keys("Ebel last used").front(), "Tube voltage");
  EXPECT_EQ(file.keys("Ebel last used").back(), "Logarithmic plot");
  EXPECT_EQ(file.keys("Radionuclide last used"),
            (std::vector<std::string>{"Activity", "Logarithmic plot", "Unit", "Radionuclide"}));
  EXPECT_EQ(file.value("Sources last used", "Page"), "0");

  struct Default {
    const char *group, *key, *text;
  };
  // The values are compared as stored text, not as numbers, so this also fixes how they are
  // written: 1e-10 and 0.000166 must appear in just that form.
  const Default defaults[] = {
      {"Preferences", "Check for updates", "true"},  {"Preferences", "Variance reduction", "true"},
      {"Preferences", "Pile-up", "false"},           {"Preferences", "Escape peaks", "true"},
      {"Preferences", "OpenCL", "false"},            {"Preferences", "Custom detector response", "None"},
      {"Ebel last used", "Tube voltage", "40"},      {"Ebel last used", "Tube solid angle", "1e-10"},
      {"Ebel last used", "Tube anode element", "47"}, {"Ebel last used", "Tube filter density", "0.000166"},
      {"Ebel last used", "Tube transmission efficiency file", "(None)"},
      {"Radionuclide last used", "Unit", "mCi"},     {"Radionuclide last used", "Activity", "100"},
  };
  for (const Default &d : defaults) EXPECT_EQ(file.value(d.group, d.key), d.text) << d.key;
}

TEST_F(PreferencesTest, MissingKeyGetsItsDefaultWrittenBackAndTheRestIsKept) {
  write_prefs_with("Preferences", "M lines", "false");
  write_prefs_with("Preferences", "Poisson noise", nullptr);
  // The note is there to show that the missing key is added to the existing file. If the defaults
  // were written over it, the note would be gone.
  write_text(prefs_path(), "# my own note\n" + read_text(prefs_path()));

  testing::internal::CaptureStderr();
  qelvox_prefs_val value;
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_PREFS_POISSON, &value), 1);
  // For a key in the Preferences group the message gives the key alone; the next test shows that
  // another group's name is put in front.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Poisson noise not found in preferences file\n");
  EXPECT_FALSE(value.b);

  KeyFile file(prefs_path());
  EXPECT_EQ(file.value("Preferences", "Poisson noise"), "false");
  EXPECT_EQ(file.value("Preferences", "M lines"), "false");
  EXPECT_NE(read_text(prefs_path()).find("# my own note"), std::string::npos);
}

TEST_F(PreferencesTest, MissingKeyOfAnotherGroupIsNamedWithItsGroup) {
  write_prefs_with("Ebel last used", "Tube voltage", nullptr);
  testing::internal::CaptureStderr();
  qelvox_prefs_val value;
  // One call fills the whole structure from the group. Only the tube voltage is missing, so it
  // comes back as its default of 40 while the other fields are read as usual.
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_EBEL_LAST_USED, &value), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ebel last used Tube voltage not found in preferences file\n");
  EXPECT_EQ(value.xep->tube_voltage, 40);
  EXPECT_EQ(value.xep->anode_Z, 47);
  EXPECT_STREQ(value.xep->transmission_efficiency_file, "(None)");
  // The structure belongs to the caller and contains a string of its own, hence the special
  // function rather than a plain g_free.
  qelvox_gui_free_ebel_parameters(value.xep);
  EXPECT_EQ(KeyFile(prefs_path()).value("Ebel last used", "Tube voltage"), "40");
}

// One altered key and what reading it must give: result is 1 for a value that is accepted and 0
// for one that is refused. The check looks at the value read and is empty for refused ones.
struct StoredCase {
  const char *group, *key, *stored;
  int kind;
  int result;
  std::function<void(const qelvox_prefs_val &)> check;
};

TEST_F(PreferencesTest, StoredValuesAreReadOrRefused) {
  // The page may be 0 or 1, so 2 and -1 are refused. Only the exact text None reads as a null
  // pointer; none and the empty text come back as ordinary strings. A bad boolean such as maybe
  // does not fail the call but reads as false.
  const StoredCase cases[] = {
      {"Radionuclide last used", "Unit", "Bq", QELVOX_GUI_NUCLIDE_LAST_USED, 1,
       [](const qelvox_prefs_val &v) { EXPECT_EQ(v.xnp->activityUnit, ACTIVITY_UNIT_Bq); }},
      {"Radionuclide last used", "Unit", "kBq", QELVOX_GUI_NUCLIDE_LAST_USED, 0, nullptr},
      {"Radionuclide last used", "Radionuclide", "Xx-999", QELVOX_GUI_NUCLIDE_LAST_USED, 0, nullptr},
      {"Sources last used", "Page", "2", QELVOX_GUI_SOURCES_LAST_USED, 0, nullptr},
      {"Sources last used", "Page", "-1", QELVOX_GUI_SOURCES_LAST_USED, 0, nullptr},
      {"Sources last used", "Page", "1", QELVOX_GUI_SOURCES_LAST_USED, 1,
       [](const qelvox_prefs_val &v) { EXPECT_EQ(v.i, 1); }},
      {"Preferences", "Custom detector response", "None", QELVOX_GUI_PREFS_CUSTOM_DETECTOR_RESPONSE, 1,
       [](const qelvox_prefs_val &v) { EXPECT_EQ(v.s, nullptr); }},
      {"Preferences", "Custom detector response", "", QELVOX_GUI_PREFS_CUSTOM_DETECTOR_RESPONSE, 1,
       [](const qelvox_prefs_val &v) { EXPECT_STREQ(v.s, ""); }},
      {"Preferences", "Custom detector response", "none", QELVOX_GUI_PREFS_CUSTOM_DETECTOR_RESPONSE, 1,
       [](const qelvox_prefs_val &v) { EXPECT_STREQ(v.s, "none"); }},
      {"Preferences", "OpenCL", "maybe", QELVOX_GUI_PREFS_OPENCL, 1,
       [](const qelvox_prefs_val &v) { EXPECT_FALSE(v.b); }},
  };
  for (const StoredCase &c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    // Each case starts from a fresh default file. Otherwise the refused unit kBq would still be
    // there when Xx-999 is tried, and the result would not show which of the two was refused.
    std::filesystem::remove_all(program_config_dir());
    write_prefs_with(c.group, c.key, c.stored);
    qelvox_prefs_val value{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(qelvox_gui_get_prefs(c.kind, &value), c.result);
    // The text is dropped, but the capture has to be ended before the next round starts another,
    // as GoogleTest allows one at a time.
    testing::internal::GetCapturedStderr();
    if (c.result == 1 && c.check) c.check(value);
    // Memory is handed over only when the read succeeded, and it is freed after the check has
    // looked at it. For None the string is null, which g_free accepts.
    if (c.result == 1 && c.kind == QELVOX_GUI_NUCLIDE_LAST_USED) g_free(value.xnp);
    if (c.result == 1 && c.kind == QELVOX_GUI_PREFS_CUSTOM_DETECTOR_RESPONSE) g_free(value.s);
  }
}

TEST_F(PreferencesTest, FileThatDoesNotParseIsMovedAsideBeforeTheDefaultsReplaceIt) {
  // There is no group header and the bracket is not closed, so GLib cannot parse this as a key
  // file.
  const std::string broken = "this is [not a key file\n";
  write_text(prefs_path(), broken);
  testing::internal::CaptureStderr();
  qelvox_prefs_val value;
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_PREFS_CHECK_FOR_UPDATES, &value), 1);
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(value.b);
  // The user's text must survive unchanged under the new name, and the message must say where it
  // went.
  EXPECT_EQ(read_text(prefs_path() + ".broken"), broken);
  EXPECT_NE(messages.find(prefs_path() + ".broken"), std::string::npos) << messages;
  // All twelve keys are back, so a full default file was written and not just the key that was
  // asked for.
  EXPECT_EQ(KeyFile(prefs_path()).keys("Preferences").size(), 12u);
}

TEST_F(PreferencesTest, StoresRewriteTheFileAndReadBack) {
  qelvox_prefs_val value;
  // Null is stored as the word None, the reverse of how that word is read.
  value.s = nullptr;
  ASSERT_EQ(qelvox_gui_set_prefs(QELVOX_GUI_PREFS_CUSTOM_DETECTOR_RESPONSE, value), 1);
  EXPECT_EQ(KeyFile(prefs_path()).value("Preferences", "Custom detector response"), "None");

  // The list ends with a null pointer, which is how its length is known; the two addresses before
  // it give the length of 2 below.
  const char *locations[] = {"https://a.invalid", "https://b.invalid/x", nullptr};
  value.ss = const_cast<char **>(locations);
  ASSERT_EQ(qelvox_gui_set_prefs(QELVOX_GUI_PREFS_DOWNLOAD_LOCATIONS, value), 1);
  // The read replaces the pointer to the local array with a newly allocated list, so the later
  // g_strfreev does not touch the array.
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_PREFS_DOWNLOAD_LOCATIONS, &value), 1);
  ASSERT_EQ(g_strv_length(value.ss), 2u);
  EXPECT_STREQ(value.ss[1], "https://b.invalid/x");
  g_strfreev(value.ss);

  qel_nuclide_parameters nuclide{1, ACTIVITY_UNIT_GBq, 2.5, TRUE};
  value.xnp = &nuclide;
  ASSERT_EQ(qelvox_gui_set_prefs(QELVOX_GUI_NUCLIDE_LAST_USED, value), 1);
  // The pointer is replaced here too: before the call it points to the local structure, afterwards
  // to an allocated one that g_free may release.
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_NUCLIDE_LAST_USED, &value), 1);
  EXPECT_EQ(value.xnp->radioNuclide, 1);
  EXPECT_EQ(value.xnp->activityUnit, ACTIVITY_UNIT_GBq);
  EXPECT_EQ(value.xnp->activity, 2.5);
  g_free(value.xnp);
}

TEST_F(PreferencesTest, OutOfRangeStoresAndUnknownKindsFail) {
  qelvox_prefs_val value;
  testing::internal::CaptureStderr();
  // Each store has a single bad field. Here the nuclide is -1 with a valid unit of 0; the next has
  // nuclide 0 with unit 4, so neither refusal can hide the other.
  qel_nuclide_parameters nuclide{-1, 0, 1, FALSE};
  value.xnp = &nuclide;
  EXPECT_EQ(qelvox_gui_set_prefs(QELVOX_GUI_NUCLIDE_LAST_USED, value), 0);
  nuclide = {0, 4, 1, FALSE};
  EXPECT_EQ(qelvox_gui_set_prefs(QELVOX_GUI_NUCLIDE_LAST_USED, value), 0);
  // The kinds 15 and -1 lie outside the known ones at either end, and both calls must report that
  // and return 0.
  EXPECT_EQ(qelvox_gui_get_prefs(15, &value), 0);
  value.b = TRUE;
  EXPECT_EQ(qelvox_gui_set_prefs(-1, value), 0);
  // The captured text holds the messages of all four calls, so each is searched for rather than
  // compared as a whole.
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Invalid radioNuclide detected in qelvox_gui_set_prefs\n"), std::string::npos);
  EXPECT_NE(messages.find("Unknown preference requested in qelvox_gui_get_prefs\n"), std::string::npos);
  EXPECT_NE(messages.find("Unknown preference requested in qelvox_gui_set_prefs\n"), std::string::npos);
}

}  // namespace
