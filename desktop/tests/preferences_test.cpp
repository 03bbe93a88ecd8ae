// The preferences file: what the reader accepts and refuses, the written form, the
// locale choice and the defaults.
#include "preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "test_support.h"

namespace fs = std::filesystem;
using namespace korvala::desktop;
using korvala::desktop::testing::DataFolder;
using korvala::desktop::testing::read_file;

namespace {

// Checks the preferences code in memory and on disk: parsing, writing, the locale choice, loading
// with its fallback to the defaults, saving, and the folders that hold the file. The sample built
// here runs through most of the tests, and its values differ from the defaults expected below, so
// a load that fell back cannot pass for one that read the file. Its backslashes also make the
// writer escape. Tests that touch the disk create a DataFolder before they ask for
// preferences_path(), because that path is expected to lie inside it.
AppPreferences sample() {
  AppPreferences p;
  p.vaultPath = "C:\\Vaults\\Personal.krvault";
  p.keyfilePath = "/keys/Personal.krkey";
  p.locale = "de";
  p.autoLockMinutes = 15;
  p.screenShieldEnabled = false;
  p.ipcBridgeEnabled = true;
  return p;
}

TEST(ParsePreferences, AcceptsAndRefusesAsTheFileFormatSays) {
  // Ends after the locale with a comma, so a case appends the remaining keys and the closing
  // brace. Since it already holds a locale, appending another one is what makes the repeated-key
  // case.
  const std::string base_head =
      R"({"vaultPath":"/v/P.krvault","keyfilePath":"/k.krkey","locale":"en",)";
  struct Case {
    const char* what;
    std::string text;
    std::optional<AppPreferences> expected;
  };
  // Filled by position: vault path, key file, locale, minutes, screen shield, bridge. The array
  // case lists its values in the same order. The two booleans are neighbours, so swapping those
  // fields would still compile and change what these rows mean.
  AppPreferences full{"/v/P.krvault", "/k.krkey", "en", 7, true, false};
  AppPreferences no_keyfile{"/v/P.krvault", std::nullopt, "en", 7, true, false};
  // An empty vault path, an unknown locale and zero minutes all parse, so code that uses the
  // result cannot count on the reader for ranges.
  AppPreferences odd{"", std::nullopt, "xx", 0, false, true};
  // This is 2^64 - 1, the top of an unsigned 64-bit integer. A later row adds one and must be
  // refused, not wrapped round to 0 or rounded.
  AppPreferences big{"/v/P.krvault", "/k.krkey", "en", 18446744073709551615ull, true, false};
  // The key file is the one value that may be absent or null; a missing bridge flag or a null
  // vault path refuses the whole text. Minutes must be written as a plain integer, so 5.0 and 1e2
  // are refused although both are whole numbers.
  const Case cases[] = {
      {"complete object",
       base_head + R"("autoLockMinutes":7,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       full},
      {"any order and white space",
       "\n {\"ipcBridgeEnabled\" : false, \"autoLockMinutes\":7,\"screenShieldEnabled\":true,"
       "\"locale\":\"en\",\"keyfilePath\":\"/k.krkey\",\"vaultPath\":\"/v/P.krvault\"}\n\t",
       full},
      {"unknown key skipped, keyfilePath missing",
       R"({"vaultPath":"/v/P.krvault","locale":"en","theme":{"x":[1,2]},"autoLockMinutes":7,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       no_keyfile},
      {"keyfilePath null",
       R"({"vaultPath":"/v/P.krvault","keyfilePath":null,"locale":"en","autoLockMinutes":7,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       no_keyfile},
      {"nothing validated",
       R"({"vaultPath":"","locale":"xx","autoLockMinutes":0,"screenShieldEnabled":false,"ipcBridgeEnabled":true})",
       odd},
      {"largest minutes",
       base_head +
           R"("autoLockMinutes":18446744073709551615,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       big},
      {"array of the six values", R"(["/v/P.krvault","/k.krkey","en",7,true,false])", full},
      {"missing ipcBridgeEnabled", base_head + R"("autoLockMinutes":7,"screenShieldEnabled":true})",
       std::nullopt},
      {"repeated key",
       base_head +
           R"("locale":"vi","autoLockMinutes":7,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       std::nullopt},
      {"trailing text",
       base_head + R"("autoLockMinutes":7,"screenShieldEnabled":true,"ipcBridgeEnabled":false} x)",
       std::nullopt},
      {"negative minutes",
       base_head + R"("autoLockMinutes":-1,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       std::nullopt},
      {"fractional minutes",
       base_head + R"("autoLockMinutes":5.0,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       std::nullopt},
      {"exponent minutes",
       base_head + R"("autoLockMinutes":1e2,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       std::nullopt},
      {"minutes beyond 64 bits",
       base_head +
           R"("autoLockMinutes":18446744073709551616,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       std::nullopt},
      {"string for a boolean",
       base_head + R"("autoLockMinutes":7,"screenShieldEnabled":"true","ipcBridgeEnabled":false})",
       std::nullopt},
      {"null for a required text",
       R"({"vaultPath":null,"locale":"en","autoLockMinutes":7,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       std::nullopt},
      {"array too short", R"(["/v/P.krvault","/k.krkey","en",7,true])", std::nullopt},
      {"not UTF-8",
       "{\"vaultPath\":\"/v/"
       "\xff.krvault\",\"locale\":\"en\",\"autoLockMinutes\":7,\"screenShieldEnabled\":true,"
       "\"ipcBridgeEnabled\":false}",
       std::nullopt},
      {"not an object", R"("preferences")", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares optionals, so one line covers both outcomes: a refused text must give no value at
    // all, not a partly filled object.
    EXPECT_EQ(parse_preferences(c.text), c.expected);
  }
}

TEST(SerializePreferences, WritesIndentedKeysInOrderWithNullKeyfile) {
  AppPreferences p = sample();
  p.keyfilePath.reset();
  // Compares the exact text, including the two-space indent and the absence of a final newline.
  // One backslash in the path is two in the JSON and four in this literal.
  EXPECT_EQ(serialize_preferences(p),
            "{\n"
            "  \"vaultPath\": \"C:\\\\Vaults\\\\Personal.krvault\",\n"
            "  \"keyfilePath\": null,\n"
            "  \"locale\": \"de\",\n"
            "  \"autoLockMinutes\": 15,\n"
            "  \"screenShieldEnabled\": false,\n"
            "  \"ipcBridgeEnabled\": true\n"
            "}");
  // Reads back both forms, with the key file null and with it set.
  for (const AppPreferences& original : {p, sample()}) {
    EXPECT_EQ(parse_preferences(serialize_preferences(original)), original);
  }
}

TEST(ChooseDefaultLocale, FollowsLangThenLcAll) {
  struct Case {
    const char* lang;
    const char* lc_all;
    const char* expected;
  };
  // LANG decides alone once it is set to readable text, even when it leads nowhere: "" with "fr"
  // and "zh_CN" with "de" both end at "vi". LC_ALL counts when LANG is unset or, as with the bytes
  // ff fe, not valid UTF-8. Case and the part after the language do not matter, so "PT_br" gives
  // "pt".
  const Case cases[] = {
      {"en_US.UTF-8", nullptr, "en"},
      {"PT_br", nullptr, "pt"},
      {"C", nullptr, "vi"},
      {nullptr, "de_DE", "de"},
      {"", "fr", "vi"},
      {nullptr, nullptr, "vi"},
      {"\xff\xfe", "ja_JP", "ja"},
      {"JA_JP.UTF-8", "de", "ja"},
      {"es", "en", "es"},
      {"fr_CA", nullptr, "fr"},
      {"vi_VN", nullptr, "vi"},
      {"zh_CN", "de", "vi"},
  };
  for (const Case& c : cases) {
    // A null pointer must not reach std::string, so an unset variable is shown by a word, which
    // also keeps it apart from an empty one.
    SCOPED_TRACE(std::string(c.lang ? c.lang : "(unset)") + " / " +
                 (c.lc_all ? c.lc_all : "(unset)"));
    // Looking up a name that is not in the map inserts a null pointer, so other variables read as
    // unset.
    std::map<std::string, const char*> env{{"LANG", c.lang}, {"LC_ALL", c.lc_all}};
    EXPECT_EQ(choose_default_locale([&](const char* name) { return env[name]; }), c.expected);
  }
}

TEST(LoadPreferences, MissingOrInvalidFileGivesDefaultsAndWritesNothing) {
  DataFolder data;
  // The name is wrapped in std::string because comparing two char pointers would compare
  // addresses, not text.
  auto env = [](const char* name) -> const char* {
    return std::string(name) == "LANG" ? "en_GB" : nullptr;
  };
  fs::path path = preferences_path();
  EXPECT_EQ(path, data.preferences_file());
  // The folder must exist once the path has been asked for; the plain file streams below do not
  // create folders.
  EXPECT_TRUE(fs::is_directory(data.path() / "Korvala"));

  AppPreferences expected{(data.path() / "Korvala" / "Vaults" / "Personal.krvault").string(),
                          std::nullopt,
                          "en",
                          5,
                          true,
                          false};
  EXPECT_EQ(load_preferences(path, env), expected);
  EXPECT_FALSE(fs::exists(path));
  // The defaults name a vault inside this folder, but loading them must not create it.
  EXPECT_FALSE(fs::exists(data.path() / "Korvala" / "Vaults"));

  // Lacks ipcBridgeEnabled, so the text is refused as a whole: neither "ja" nor the 1 minute may
  // show up in the result.
  std::ofstream(path)
      << R"({"vaultPath":"/elsewhere.krvault","locale":"ja","autoLockMinutes":1,"screenShieldEnabled":false})";
  EXPECT_EQ(load_preferences(path, env), expected);

  std::ofstream(path) << serialize_preferences(sample());
  EXPECT_EQ(load_preferences(path, env), sample());
}

// Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends. A
// reader that lost its checks could therefore hang here rather than fail.
TEST(LoadPreferences, WhatIsNotASmallRegularFileGivesTheDefaultsAtOnce) {
  DataFolder data;
  auto env = [](const char*) -> const char* { return nullptr; };
  const fs::path path = preferences_path();
  const AppPreferences defaults = default_preferences(env);
  const std::string valid = serialize_preferences(sample());
  // The boundary is inclusive: 1,048,576 bytes load and 1,048,577 do not. The padding is trailing
  // white space, which the parser accepts, so size alone decides between the two rows.
  constexpr std::size_t kLimit = 1024 * 1024;
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool loads;
  };
  const Case cases[] = {
      {"folder", [&] { fs::create_directory(path); }, false},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, false},
      {"dangling link", [&] { fs::create_symlink(data.path() / "nowhere", path); }, false},
      {"valid text padded past 1 MiB",
       [&] { std::ofstream(path) << valid << std::string(kLimit + 1 - valid.size(), ' '); }, false},
      {"valid text padded to 1 MiB",
       [&] { std::ofstream(path) << valid << std::string(kLimit - valid.size(), ' '); }, true},
      {"small valid file", [&] { std::ofstream(path) << valid; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case planted, whatever its kind, and removes a link without
    // touching its target. Without this, creating the next folder, FIFO or link would fail because
    // the name is taken.
    fs::remove_all(path);
    c.plant();
    EXPECT_EQ(load_preferences(path, env), c.loads ? sample() : defaults);
  }
}

TEST(Preferences, DataFoldersAreUserOnlyAndNarrowedAtStartUp) {
  DataFolder data;
  // With an empty mask the mode comes from the code under test alone; a mask of 077 would turn a
  // plain 0777 into 0700 and hide a mistake. The mask belongs to the whole process, so it is
  // restored right after the call.
  const mode_t previous_mask = ::umask(0);
  const fs::path path = preferences_path();
  ::umask(previous_mask);
  const fs::path folder = path.parent_path();
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  fs::create_directory(folder / "Vaults");
  ::chmod(folder.c_str(), 0777);
  ::chmod((folder / "Vaults").c_str(), 0755);
  // Both folders were just widened, to 0777 and 0755, so this call has to tighten existing folders
  // and not merely create new ones narrowly.
  narrow_program_data_folders();
  for (const fs::path& narrowed : {folder, folder / "Vaults"}) {
    ASSERT_EQ(::stat(narrowed.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << narrowed;
  }
  // The vault file does not exist, so the answer cannot depend on its presence. The folder counts
  // as inside itself, ".." is resolved before comparing, a sibling that merely shares the prefix
  // "Korvala" is outside, and so is a relative path.
  EXPECT_TRUE(is_inside_program_data_folder(folder / "Vaults" / "Personal.krvault"));
  EXPECT_TRUE(is_inside_program_data_folder(folder));
  EXPECT_FALSE(is_inside_program_data_folder(folder / ".." / "Elsewhere"));
  EXPECT_FALSE(is_inside_program_data_folder(data.path() / "KorvalaOther"));
  EXPECT_FALSE(is_inside_program_data_folder("Korvala/Vaults"));
}

TEST(SavePreferences, ALinkPlantedToAnotherOwnersFileIsReplacedAndTheFileLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
  DataFolder data;
  const fs::path path = preferences_path();
  const fs::path theirs = data.path() / "theirs.conf";
  std::ofstream(theirs) << "root's own";
  ::chmod(theirs.c_str(), 0644);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  fs::create_symlink(theirs, path);

  // The test runs as root, whom ordinary file permissions would not stop from writing through the
  // link, so the unchanged text below shows that the link itself was replaced.
  save_preferences(sample());
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(read_file(path), serialize_preferences(sample()));
  EXPECT_EQ(read_file(theirs), "root's own");
  struct stat info {};
  ASSERT_EQ(::stat(theirs.c_str(), &info), 0);
  // Changing the mode through the link would have left 0600 here.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(SavePreferences, ReplacesTheWholeFileUserOnly) {
  DataFolder data;
  fs::create_directories(data.path() / "Korvala");
  // The old content is longer than the new text and readable by others, so overwriting without
  // truncating would leave a tail, and keeping the old mode would fail the 0600 check.
  std::ofstream(data.preferences_file()) << std::string(4096, ' ') << "{ garbage";
  ::chmod(data.preferences_file().c_str(), 0644);

  save_preferences(sample());
  EXPECT_EQ(read_file(data.preferences_file()), serialize_preferences(sample()));
  struct stat info {};
  ASSERT_EQ(::stat(data.preferences_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Only the file itself is there: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(data.path() / "Korvala"), {}), 1);
}

}  // namespace
