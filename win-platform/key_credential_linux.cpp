// Linux quick-unlock backend: Ed25519 credential keys and the user protection key live in
// the desktop's Secret Service (which the user's login protects), and a polkit check
// stands in for the user's gesture before every create and sign.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include "key_credential_linux.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "key_credential_platform.h"
#include "korvala/common/atomic_file.h"
#include "korvala/crypto/locked_secret.h"
#include "korvala/crypto/sealing.h"

// Keeps 32-byte random secrets as Secret Service items and uses them in two ways: a seed per
// credential name signs challenges with Ed25519, and one shared key seals tokens with AES-GCM.
// Creating and signing ask for the gesture before they touch an item, while opening a credential
// only checks that its item exists. The key is looked up anew for each operation and the working
// copy is wiped after use. The functions at the end join these backends to pkcheck and the
// reachability tests, and build each one once.
extern char** environ;

namespace korvala::platform::linux_backend {

namespace {

// Serves both uses: an Ed25519 seed and an AES-256 key are each 32 bytes long.
constexpr std::size_t kKeySize = 32;
// The protected form: version, nonce, ciphertext and tag. The associated data binds it
// to this use, so no other sealed blob of ours passes for it.
constexpr std::uint8_t kProtectionVersion = 1;
// unprotect cuts the nonce out by this size, while protect writes whatever nonce the sealing
// returns, so the two lengths must agree.
constexpr std::size_t kNonceSize = 12;
// Sealing and opening must pass the same text; changing it makes every token already stored
// unreadable.
constexpr std::string_view kProtectionAad = "korvala-user-protection/1";

// --- GLib ownership ----------------------------------------------------------------------

struct ErrorHolder {
  // Must be null when its address is passed to GLib, and a set error must not be passed again, so
  // each call gets a holder of its own.
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  // The fallback is used when the call failed without setting an error or its message.
  std::string text(std::string_view fallback) const {
    return error && error->message ? std::string(error->message) : std::string(fallback);
  }
};

// The table is made without destroy functions, so it owns neither keys nor values. Copying is
// ruled out because both copies would release the same table.
struct Attributes {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  Attributes() = default;
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { g_hash_table_unref(table); }
  // The strings must outlive the table's use.
  void set(const char* key, const std::string& value) {
    g_hash_table_insert(table, const_cast<char*>(key), const_cast<char*>(value.c_str()));
  }
};

struct ValueHolder {
  SecretValue* value = nullptr;
  ~ValueHolder() {
    if (value) secret_value_unref(value);
  }
};

// SecretSchema has reserved members; built at run time so all of them start zeroed.
const SecretSchema* make_schema(const char* name, const char* attribute) {
  // Never freed: the two functions below keep the result in a static for the life of the program.
  auto* schema = new SecretSchema{};
  schema->name = name;
  schema->flags = SECRET_SCHEMA_NONE;
  // Only the first attribute is filled in; the zeroed entry after it ends the list.
  schema->attributes[0].name = attribute;
  schema->attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  return schema;
}

// Built on first use. The schema's name is part of what a lookup matches, so renaming it would
// leave the stored keys unfound.
const SecretSchema* credential_schema() {
  static const SecretSchema* schema = make_schema("app.korvala.desktop.KeyCredential", "key_name");
  return schema;
}

const SecretSchema* protection_schema() {
  static const SecretSchema* schema =
      make_schema("app.korvala.desktop.UserDataProtection", "purpose");
  return schema;
}

// A single fixed value, so there is one protection key for the user and not one per token.
const std::string kProtectionPurpose = "quick-unlock-tokens";

// --- Secret Service items ----------------------------------------------------------------

Expected<void, std::string> store_secret(const SecretSchema* schema, const char* attribute,
                                         const std::string& value, const char* label,
                                         std::span<const std::uint8_t> secret) {
  Attributes attributes;
  attributes.set(attribute, value);
  // libsecret copies the bytes, so the caller may wipe its own buffer once this function returns.
  ValueHolder holder{secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                      static_cast<gssize>(secret.size()),
                                      "application/octet-stream")};
  ErrorHolder error;
  // Items with the same attributes are replaced.
  if (!secret_password_storev_binary_sync(schema, attributes.table, SECRET_COLLECTION_DEFAULT,
                                          label, holder.value, nullptr, &error.error)) {
    return unexpected(error.text("the Secret Service did not store the key"));
  }
  return {};
}

// Nothing when no item has these attributes.
Expected<std::optional<SecureBytes>, std::string> lookup_secret(const SecretSchema* schema,
                                                                const char* attribute,
                                                                const std::string& value) {
  Attributes attributes;
  attributes.set(attribute, value);
  ErrorHolder error;
  ValueHolder holder{
      secret_password_lookupv_binary_sync(schema, attributes.table, nullptr, &error.error)};
  // A null value can mean a failure or no such item. The error has to be tested first, or a silent
  // service would look like a missing key.
  if (error.error) return unexpected(error.text("the Secret Service did not answer"));
  if (!holder.value) return std::optional<SecureBytes>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(holder.value, &length);
  // The bytes belong to the SecretValue, which the holder releases on return, so they are copied
  // out first.
  SecureBytes secret(reinterpret_cast<const std::uint8_t*>(bytes),
                     reinterpret_cast<const std::uint8_t*>(bytes) + length);
  return std::optional<SecureBytes>(std::move(secret));
}

// Whether an item exists, without unlocking anything or reading its secret.
Expected<bool, std::string> secret_exists(const SecretSchema* schema, const char* attribute,
                                          const std::string& value) {
  Attributes attributes;
  attributes.set(attribute, value);
  ErrorHolder error;
  GList* found = secret_password_searchv_sync(schema, attributes.table, SECRET_SEARCH_NONE, nullptr,
                                              &error.error);
  if (error.error) return unexpected(error.text("the Secret Service did not answer"));
  const bool exists = found != nullptr;
  // The list and the reference to each item in it are both the caller's to release; an empty list
  // is null and passes through.
  g_list_free_full(found, g_object_unref);
  return exists;
}

Expected<void, std::string> clear_secret(const SecretSchema* schema, const char* attribute,
                                         const std::string& value) {
  Attributes attributes;
  attributes.set(attribute, value);
  ErrorHolder error;
  // The return value is ignored because it is also false when nothing matched. Only an error
  // counts, so removing a key that is not there succeeds.
  secret_password_clearv_sync(schema, attributes.table, nullptr, &error.error);
  if (error.error) return unexpected(error.text("the Secret Service did not delete the key"));
  return {};
}

// --- Ed25519 -----------------------------------------------------------------------------

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Ed25519 signatures are deterministic: the same challenge always derives the same key.
Expected<SecureBytes, std::string> ed25519_sign(std::span<const std::uint8_t> seed,
                                                std::span<const std::uint8_t> data) {
  // The stored bytes are used directly as the raw private key. OpenSSL returns null for a wrong
  // length, which becomes the error below.
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return unexpected(std::string("the stored credential key is not usable"));
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  // No digest is named, because Ed25519 does its own hashing and OpenSSL refuses one here. It also
  // has to sign in a single call, without updates.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return unexpected(std::string("the signature could not be made"));
  }
  // The first call has no buffer and only asks for the size, 64 bytes for Ed25519; the second one
  // signs and sets the length written.
  std::size_t length = 0;
  if (EVP_DigestSign(context.get(), nullptr, &length, data.data(), data.size()) != 1) {
    return unexpected(std::string("the signature could not be made"));
  }
  SecureBytes signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) != 1) {
    return unexpected(std::string("the signature could not be made"));
  }
  signature.resize(length);
  return signature;
}

// A refusal has no status of its own and is reported as UnknownError; only a dismissed prompt
// counts as cancelled by the user.
KeyCredentialStatus status_of(GestureOutcome outcome) {
  switch (outcome) {
    case GestureOutcome::Approved:
      return KeyCredentialStatus::Success;
    case GestureOutcome::Dismissed:
      return KeyCredentialStatus::UserCanceled;
    case GestureOutcome::Refused:
      break;
  }
  return KeyCredentialStatus::UnknownError;
}

// Holds no key material, only the two functions it was given, so a sign always works from what the
// Secret Service holds at that time.
class SecretServiceKeyCredentials : public KeyCredentialBackend {
 public:
  SecretServiceKeyCredentials(GestureCheck gesture, std::function<bool()> reachable)
      : gesture_(std::move(gesture)), reachable_(std::move(reachable)) {}

  Expected<bool, std::string> is_supported() override { return reachable_(); }

  Expected<KeyCredentialRetrievalResult, std::string> request_create(
      std::string_view name) override {
    // Nothing is generated or stored until the gesture is approved. A gesture that could not be
    // run at all leaves here as an error.
    KORVALA_TRY(outcome, gesture_());
    // A dismissed or refused gesture is an ordinary result with a status and an empty credential,
    // not an error.
    if (outcome != GestureOutcome::Approved)
      return KeyCredentialRetrievalResult{status_of(outcome), {}};
    auto seed = random_bytes(kKeySize);
    if (!seed) return unexpected(crypto_error_display(seed.error()));
    // A string_view need not end in a zero byte, which the C interface needs, so the name is
    // copied.
    const std::string key_name(name);
    // Creating under a name already in use replaces its seed. Signatures made with the old one,
    // and anything derived from them, cannot be made again.
    auto stored =
        store_secret(credential_schema(), "key_name", key_name, "Korvala quick unlock key", *seed);
    // Wiped before the result is looked at, so the seed is cleared whether or not it was stored.
    wipe_byte_vector(*seed);
    if (!stored) return unexpected(std::move(stored).error());
    return KeyCredentialRetrievalResult{KeyCredentialStatus::Success, KeyCredential{key_name}};
  }

  Expected<KeyCredentialRetrievalResult, std::string> open(std::string_view name) override {
    const std::string key_name(name);
    // No gesture is needed, as no secret is read. The credential holds just the name, so a sign
    // may still answer NotFound if the item has gone by then.
    KORVALA_TRY(exists, secret_exists(credential_schema(), "key_name", key_name));
    if (!exists) return KeyCredentialRetrievalResult{KeyCredentialStatus::NotFound, {}};
    return KeyCredentialRetrievalResult{KeyCredentialStatus::Success, KeyCredential{key_name}};
  }

  Expected<KeyCredentialOperationResult, std::string> request_sign(
      const KeyCredential& credential, std::span<const std::uint8_t> data) override {
    KORVALA_TRY(outcome, gesture_());
    if (outcome != GestureOutcome::Approved)
      return KeyCredentialOperationResult{status_of(outcome), {}};
    KORVALA_TRY(seed, lookup_secret(credential_schema(), "key_name", credential.name));
    // An item of the wrong size is treated like a missing one: 31 bytes give NotFound, and no
    // signature is tried.
    if (!seed || seed->size() != kKeySize) {
      return KeyCredentialOperationResult{KeyCredentialStatus::NotFound, {}};
    }
    auto signature = ed25519_sign(*seed, data);
    // Comes before the check of the signature so that a failed signing also clears the seed.
    wipe_byte_vector(*seed);
    if (!signature) return unexpected(std::move(signature).error());
    return KeyCredentialOperationResult{KeyCredentialStatus::Success, std::move(signature).value()};
  }

  Expected<void, std::string> remove(std::string_view name) override {
    return clear_secret(credential_schema(), "key_name", std::string(name));
  }

 private:
  GestureCheck gesture_;
  std::function<bool()> reachable_;
};

// Seals and opens tokens without asking for a gesture.
class SecretServiceDataProtection : public UserDataProtection {
 public:
  Expected<std::vector<std::uint8_t>, std::string> protect(
      std::span<const std::uint8_t> data) override {
    // One key for all tokens: made once, and never replaced while tokens depend on it.
    std::lock_guard lock(mutex_);
    // Looking up and storing happen under one lock. Otherwise two first calls could each find
    // nothing and make a key, and the second would replace the one the first had just sealed with.
    KORVALA_TRY(existing, lookup_secret(protection_schema(), "purpose", kProtectionPurpose));
    SecureBytes key;
    if (existing && existing->size() == kKeySize) {
      key = std::move(*existing);
    } else {
      // A key of the wrong size stops the call. Making a new one would overwrite the item and cut
      // off the tokens sealed before.
      if (existing) return unexpected(std::string("the stored protection key is not usable"));
      auto fresh = random_bytes(kKeySize);
      if (!fresh) return unexpected(crypto_error_display(fresh.error()));
      key.assign(fresh->begin(), fresh->end());
      wipe_byte_vector(*fresh);
      // Stored before anything is sealed, so no token is handed out whose key was not kept.
      KORVALA_TRY_VOID(store_secret(protection_schema(), "purpose", kProtectionPurpose,
                                    "Korvala user data protection key", key));
    }
    auto sealed = aes_gcm_seal(data, key, label_bytes(kProtectionAad), false, 0);
    wipe_byte_vector(key);
    if (!sealed) return unexpected(crypto_error_display(sealed.error()));
    std::vector<std::uint8_t> out;
    // Byte 0 is the version, bytes 1 to 12 the nonce, and the ciphertext with its tag starts at
    // byte 13.
    out.reserve(1 + sealed->nonce.size() + sealed->ciphertext.size());
    out.push_back(kProtectionVersion);
    out.insert(out.end(), sealed->nonce.begin(), sealed->nonce.end());
    out.insert(out.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
    return out;
  }

  Expected<SecureBytes, std::string> unprotect(std::span<const std::uint8_t> data) override {
    // The size test has to stand first: it guards the read of byte 0 and the two cuts below. 13
    // bytes are enough to pass here, and the opening then decides.
    if (data.size() < 1 + kNonceSize || data[0] != kProtectionVersion) {
      return unexpected(std::string("the data is not protected data of this program"));
    }
    // Only looks the key up and never makes one, since a new key could not open old data.
    KORVALA_TRY(key, lookup_secret(protection_schema(), "purpose", kProtectionPurpose));
    if (!key || key->size() != kKeySize) {
      return unexpected(
          std::string("the user's protection key is missing from the Secret Service"));
    }
    auto opened = aes_gcm_open(data.subspan(1, kNonceSize), data.subspan(1 + kNonceSize), *key,
                               label_bytes(kProtectionAad), false);
    wipe_byte_vector(*key);
    // One text stands for all causes, such as another key or changed bytes; the underlying error
    // is not passed on.
    if (!opened) return unexpected(std::string("the data does not open for this user"));
    return std::move(opened).value();
  }

 private:
  std::mutex mutex_;
};

// A path that cannot be examined counts as no socket. Symbolic links are followed.
bool is_socket(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISSOCK(info.st_mode);
}

// Tells only whether a bus can be found, not whether it answers. An empty variable is treated like
// one that is not set.
bool session_bus_named() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // GLib's own fall-back; its last one (launching a bus) is never wanted here.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // With XDG_RUNTIME_DIR at /run/user/1000 this tests /run/user/1000/bus.
  return runtime && *runtime && is_socket((std::string(runtime) + "/bus").c_str());
}

}  // namespace

Expected<GestureOutcome, std::string> run_polkit_gesture(const PolkitGesture& gesture) {
  const std::string program = gesture.program.string();
  const std::string pid = std::to_string(::getpid());
  // The subject of the check is this very process, and the last option lets polkit show its
  // prompt.
  std::vector<std::string> words = {program,     "--action-id", gesture.action_id,
                                    "--process", pid,           "--allow-user-interaction"};
  std::vector<char*> argv;
  // The pointers lead into the strings in words, so that vector must stay unchanged until the
  // child is started. The null ends the list.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets /dev/null for all three streams, so it neither reads from nor prints to the
  // terminal of this program.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                     fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t child = -1;
  // posix_spawn returns the error number itself and searches no PATH, so the program must be given
  // as a path and errno is not consulted.
  const int spawned =
      ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return unexpected("Failed to start pkcheck: " + os_error_text(spawned));

  int status = 0;
  // A signal can interrupt the wait, which is then repeated. The wait lasts as long as the user
  // leaves the prompt open.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return unexpected("Failed to wait for pkcheck: " + os_error_text(errno));
  }
  // A child ended by a signal has no exit code, and without one there is no approval.
  if (!WIFEXITED(status)) return GestureOutcome::Refused;
  // pkcheck exits with 0 when authorised and 3 when the user dismissed the prompt. Any other code,
  // such as 1 for not authorised, is a refusal.
  switch (WEXITSTATUS(status)) {
    case 0:
      return GestureOutcome::Approved;
    case 3:
      return GestureOutcome::Dismissed;
    default:
      return GestureOutcome::Refused;
  }
}

// Looks only for an executable helper and a system bus, and starts no prompt, so it can be asked
// without disturbing the user.
bool polkit_reachable(const PolkitGesture& gesture) {
  if (::access(gesture.program.c_str(), X_OK) != 0) return false;
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address && *address) return true;
  return is_socket("/run/dbus/system_bus_socket") || is_socket("/var/run/dbus/system_bus_socket");
}

bool secret_service_reachable() {
  // Tested before any libsecret call, because GLib might otherwise launch a bus to connect to.
  if (!session_bus_named()) return false;
  ErrorHolder error;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error.error);
  if (!service) return false;
  ErrorHolder alias_error;
  gchar* path =
      secret_service_read_alias_dbus_path_sync(service, "default", nullptr, &alias_error.error);
  // The Secret Service answers "/" when no collection has the alias. New keys go to the default
  // collection, so without one storing could not work.
  const bool has_default = path != nullptr && std::strcmp(path, "/") != 0;
  g_free(path);
  g_object_unref(service);
  return has_default;
}

std::shared_ptr<KeyCredentialBackend> make_secret_service_key_credentials(
    GestureCheck gesture, std::function<bool()> reachable) {
  return std::make_shared<SecretServiceKeyCredentials>(std::move(gesture), std::move(reachable));
}

std::shared_ptr<UserDataProtection> make_secret_service_data_protection() {
  return std::make_shared<SecretServiceDataProtection>();
}

}  // namespace korvala::platform::linux_backend

namespace korvala::platform::detail {

// Built on first use and shared by all callers. Both functions use a default PolkitGesture, so the
// helper tested is also the one that is run.
std::shared_ptr<KeyCredentialBackend> platform_key_credential_backend() {
  static const std::shared_ptr<KeyCredentialBackend> backend =
      linux_backend::make_secret_service_key_credentials(
          [] { return linux_backend::run_polkit_gesture(linux_backend::PolkitGesture{}); },
          [] {
            // The local polkit tests come first, and the Secret Service is contacted only if they
            // pass.
            return linux_backend::polkit_reachable(linux_backend::PolkitGesture{}) &&
                   linux_backend::secret_service_reachable();
          });
  return backend;
}

// All callers share this one object, and with it the mutex that keeps protect from making two
// keys.
std::shared_ptr<UserDataProtection> platform_user_data_protection() {
  static const std::shared_ptr<UserDataProtection> protection =
      linux_backend::make_secret_service_data_protection();
  return protection;
}

}  // namespace korvala::platform::detail
