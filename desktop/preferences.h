// The desktop program's only configuration: its preferences and "preferences.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvala::desktop {

struct AppPreferences {
  std::string vaultPath;
  std::optional<std::string> keyfilePath;
  std::string locale;
  std::uint64_t autoLockMinutes = 5;  // 0: never lock when idle
  bool screenShieldEnabled = true;
  bool ipcBridgeEnabled = false;

  friend bool operator==(const AppPreferences&, const AppPreferences&) = default;
};

// Reads an environment variable: nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;
EnvironmentLookup process_environment();

// LANG (LC_ALL only when LANG is unset or not UTF-8), lower-cased, matched by prefix
// against vi, de, fr, es, pt, ja, en; "vi" otherwise.
std::string choose_default_locale(const EnvironmentLookup& environment);

// The defaults: the vault <data folder>/Korvala/Vaults/Personal.krvault, no keyfile,
// the locale from the environment, 5 minutes, screen shield on, CLI bridge off.
AppPreferences default_preferences(const EnvironmentLookup& environment);

// The file's object (or array of the six values); nullopt when it is not a valid
// preferences text. Values are not checked beyond their JSON types.
std::optional<AppPreferences> parse_preferences(std::string_view text);

// Two-space indented JSON, keys in declared order, keyfilePath null when none, no
// line break after the closing brace.
std::string serialize_preferences(const AppPreferences& preferences);

// <data folder>/Korvala: everything of the program's own lives below it. Creates nothing.
std::filesystem::path program_data_folder();

// <data folder>/Korvala/preferences.json; creates the folder "Korvala" (user-only) on
// every call (a failure is ignored).
std::filesystem::path preferences_path();

// At start-up: "Korvala" and every folder below it that the user owns and that is wider
// than 0700 are narrowed to 0700 (a wider one was made by an earlier build, or widened).
void narrow_program_data_folders();

// Whether `path` names "Korvala" or something below it, judged on the path's text.
bool is_inside_program_data_folder(const std::filesystem::path& path);

// The file's preferences, or the defaults when it is missing, unreadable, not a regular
// file, larger than 1 MiB or invalid. Nothing is written.
AppPreferences load_preferences(const std::filesystem::path& path,
                                const EnvironmentLookup& environment);

// Replaces the file atomically (user-only); failures are ignored. The session saves
// only through change_preferences, under the preferences lock.
void save_preferences(const AppPreferences& preferences);

}  // namespace korvala::desktop
