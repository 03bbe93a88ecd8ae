// Preferences: defaults from the environment, the strict reader and the indented writer
// of "preferences.json", and its atomic user-only save.
#include "preferences.h"

#include <cstdlib>

#include "korvala/common/atomic_file.h"
#include "korvala/common/bounded_file_read.h"
#include "korvala/common/user_only_folders.h"
#include "korvala/json/codec.h"
#include "korvala/json/record.h"
#include "korvala/platform/win_security.h"
#include "korvala/unicode/unicode.h"
#include "path_text.h"

namespace korvala::json {

using korvala::desktop::AppPreferences;

// Turns the preferences into JSON text and back, and supplies defaults when no usable text exists.
// One field table drives both directions, so a key added there is both read and written. Loading
// goes from the file's bytes through the parser and otherwise falls back to a complete default
// set, not to single fields patched in. Saving serializes, replaces the file and then narrows its
// permissions; it takes no lock itself, so its callers must keep concurrent saves in order.
inline constexpr FieldSpec<AppPreferences> kAppPreferencesFields[] = {
    required<&AppPreferences::vaultPath>("vaultPath"),
    optional<&AppPreferences::keyfilePath>("keyfilePath").written_as_null_when_absent(),
    required<&AppPreferences::locale>("locale"),
    required<&AppPreferences::autoLockMinutes>("autoLockMinutes"),
    required<&AppPreferences::screenShieldEnabled>("screenShieldEnabled"),
    required<&AppPreferences::ipcBridgeEnabled>("ipcBridgeEnabled"),
};
inline constexpr RecordSpec<AppPreferences> kAppPreferencesSpec{"struct AppPreferences",
                                                                kAppPreferencesFields};

template <>
struct Codec<AppPreferences> : RecordCodec<AppPreferences, &kAppPreferencesSpec> {};

}  // namespace korvala::json

namespace korvala::desktop {

namespace {

// Far more than six settings ever take; past it the file is not ours to parse.
constexpr std::size_t kPreferencesFileLimit = 1024u * 1024u;

}  // namespace

EnvironmentLookup process_environment() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

// The value is matched by its start, so territory and encoding suffixes do not matter:
// "pt_BR.UTF-8" becomes "pt_br.utf-8" and gives "pt". A LANG of "C.UTF-8" is valid text that
// matches no code, so the result is "vi" and LC_ALL is not consulted.
std::string choose_default_locale(const EnvironmentLookup& environment) {
  const char* value = environment("LANG");
  if (value == nullptr || !unicode::is_valid_utf8(value)) {
    value = environment("LC_ALL");
    if (value != nullptr && !unicode::is_valid_utf8(value)) value = nullptr;
  }
  if (value == nullptr) return "vi";
  std::string lowered(value);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* code : {"vi", "de", "fr", "es", "pt", "ja", "en"}) {
    if (std::string_view(lowered).starts_with(code)) return code;
  }
  return "vi";
}

AppPreferences default_preferences(const EnvironmentLookup& environment) {
  AppPreferences defaults;
  defaults.vaultPath = path_to_text(program_data_folder() / "Vaults" / "Personal.krvault");
  defaults.locale = choose_default_locale(environment);
  return defaults;
}

std::optional<AppPreferences> parse_preferences(std::string_view text) {
  auto parsed = json::read_json_text<AppPreferences>(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

std::string serialize_preferences(const AppPreferences& preferences) {
  std::string text;
  json::write_json(preferences, text, json::Writer::Style::Indented);
  return text;
}

std::filesystem::path program_data_folder() { return platform::local_data_dir() / "Korvala"; }

std::filesystem::path preferences_path() {
  std::filesystem::path folder = program_data_folder();
  (void)make_user_only_directories(folder);
  return folder / "preferences.json";
}

void narrow_program_data_folders() { narrow_user_only_folders(program_data_folder()); }

bool is_inside_program_data_folder(const std::filesystem::path& path) {
  const std::filesystem::path base = program_data_folder().lexically_normal();
  const std::filesystem::path candidate = path.lexically_normal();
  auto inside = candidate.begin();
  for (auto part = base.begin(); part != base.end(); ++part, ++inside) {
    if (part->empty()) continue;  // a trailing separator of the data folder
    if (inside == candidate.end() || *inside != *part) return false;
  }
  return true;
}

AppPreferences load_preferences(const std::filesystem::path& path,
                                const EnvironmentLookup& environment) {
  if (auto text = read_whole_file(path, kPreferencesFileLimit)) {
    if (auto preferences = parse_preferences(*text)) return *std::move(preferences);
  }
  return default_preferences(environment);
}

void save_preferences(const AppPreferences& preferences) {
  std::filesystem::path path = preferences_path();
  // Permissions are narrowed only after a successful replacement. The target comes from
  // preferences_path(), not from the path that was handed to load_preferences.
  if (write_file_atomically(path, serialize_preferences(preferences))) {
    (void)platform::restrict_file_to_current_user(path);
  }
}

}  // namespace korvala::desktop
