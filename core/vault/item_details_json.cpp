// JSON of the details: the one-member variant object with its "_0" wrapper or the
// secure-note marker, and the record tables of the eleven details records.
#include <utility>

#include "item_json_internal.h"
#include "korvala/json/record.h"
#include "korvala/vault/item_json.h"

namespace korvala {

using item_json_detail::same_names;
using json::defaulted;
using json::FieldSpec;
using json::optional;
using json::RecordSpec;
using json::required;
using json::TimestampCodec;

namespace {

// Each entry ties a member to its JSON key. The tables below follow the same pattern: a field
// list, a compile-time comparison with the separately declared names, and a spec that the codec at
// the end of the file uses.
constexpr FieldSpec<LoginDetails> kLoginFields[] = {
    defaulted<&LoginDetails::username>("username"),
    defaulted<&LoginDetails::additionalURLs>("additionalURLs"),
};
// Evaluated by the compiler, so a key that is renamed or added on one side only stops the build
// instead of changing the stored format unnoticed.
static_assert(same_names(kLoginFields, login_details_fields));
constexpr RecordSpec<LoginDetails> kLoginSpec{login_details_expecting, kLoginFields};

using Hosting = HostingDetails;
// Two fields bring their own defaults: the panel type takes the text of default_panel_type(),
// shared with other callers, and the port takes 21, the standard FTP control port.
constexpr FieldSpec<Hosting> kHostingFields[] = {
    defaulted<&Hosting::providerName>("providerName"),
    defaulted<&Hosting::panelType>("panelType",
                                   [](Hosting& d) { d.panelType = default_panel_type(); }),
    defaulted<&Hosting::panelUsername>("panelUsername"),
    defaulted<&Hosting::serverIP>("serverIP"),
    defaulted<&Hosting::nameservers>("nameservers"),
    defaulted<&Hosting::ftpHost>("ftpHost"),
    defaulted<&Hosting::ftpPort>("ftpPort", [](Hosting& d) { d.ftpPort = 21; }),
    defaulted<&Hosting::ftpUsername>("ftpUsername"),
    defaulted<&Hosting::ftpPassword>("ftpPassword"),
};
static_assert(same_names(kHostingFields, hosting_details_fields));
constexpr RecordSpec<Hosting> kHostingSpec{hosting_details_expecting, kHostingFields};

using Ssh = ServerSSHDetails;
// The defaults describe a plain SSH login: port 22, the protocol's standard port, and the user
// root.
constexpr FieldSpec<Ssh> kSshFields[] = {
    defaulted<&Ssh::host>("host"),
    defaulted<&Ssh::port>("port", [](Ssh& d) { d.port = 22; }),
    defaulted<&Ssh::username>("username", [](Ssh& d) { d.username = "root"; }),
    defaulted<&Ssh::sudoPassword>("sudoPassword"),
    defaulted<&Ssh::privateKeyPEM>("privateKeyPEM"),
    defaulted<&Ssh::privateKeyPassphrase>("privateKeyPassphrase"),
    defaulted<&Ssh::publicKeyFingerprint>("publicKeyFingerprint"),
    defaulted<&Ssh::jumpHost>("jumpHost"),
};
static_assert(same_names(kSshFields, server_ssh_details_fields));
constexpr RecordSpec<Ssh> kSshSpec{server_ssh_details_expecting, kSshFields};

using Database = DatabaseDetails;
// The engine is the one required field here, so a database record that doesn't name its engine is
// refused rather than given a guessed one.
constexpr FieldSpec<Database> kDatabaseFields[] = {
    required<&Database::engine>("engine"),
    defaulted<&Database::host>("host"),
    // 5432 whatever the engine: the default belongs to the record, not to the product.
    defaulted<&Database::port>("port", [](Database& d) { d.port = 5432; }),
    defaulted<&Database::databaseName>("databaseName"),
    defaulted<&Database::username>("username"),
    defaulted<&Database::sslMode>("sslMode"),
    defaulted<&Database::readOnlyReplicaHost>("readOnlyReplicaHost"),
};
static_assert(same_names(kDatabaseFields, database_details_fields));
constexpr RecordSpec<Database> kDatabaseSpec{database_details_expecting, kDatabaseFields};

// A code needs its identifier and its text. The time of use goes through TimestampCodec, so it can
// be read from a number or from a timestamp text.
constexpr FieldSpec<BackupCodeItem> kBackupCodeFields[] = {
    required<&BackupCodeItem::id>("id"),
    required<&BackupCodeItem::code>("code"),
    defaulted<&BackupCodeItem::isUsed>("isUsed"),
    optional<&BackupCodeItem::usedAt, TimestampCodec>("usedAt"),
};
static_assert(same_names(kBackupCodeFields, backup_code_item_fields));
constexpr RecordSpec<BackupCodeItem> kBackupCodeSpec{backup_code_item_expecting, kBackupCodeFields};

using Social = SocialMediaDetails;
// The backup codes are records of their own, which is why BackupCodeItem has a table above and a
// codec below although it is no variant of the details.
constexpr FieldSpec<Social> kSocialFields[] = {
    defaulted<&Social::platform>("platform"),
    defaulted<&Social::handleOrUsername>("handleOrUsername"),
    defaulted<&Social::registeredEmail>("registeredEmail"),
    defaulted<&Social::recoveryEmail>("recoveryEmail"),
    defaulted<&Social::recoveryPhone>("recoveryPhone"),
    defaulted<&Social::backupCodes>("backupCodes"),
    defaulted<&Social::securityQuestions>("securityQuestions"),
    defaulted<&Social::oauthProvidersNote>("oauthProvidersNote"),
};
static_assert(same_names(kSocialFields, social_media_details_fields));
constexpr RecordSpec<Social> kSocialSpec{social_media_details_expecting, kSocialFields};

// A pair that leaves out isSecret is taken as secret. Defaulting to false would present an
// unmarked value as public.
constexpr FieldSpec<EnvVarPair> kEnvVarFields[] = {
    required<&EnvVarPair::id>("id"),
    required<&EnvVarPair::key>("key"),
    required<&EnvVarPair::value>("value"),
    defaulted<&EnvVarPair::isSecret>("isSecret", [](EnvVarPair& p) { p.isSecret = true; }),
};
static_assert(same_names(kEnvVarFields, env_var_pair_fields));
constexpr RecordSpec<EnvVarPair> kEnvVarSpec{env_var_pair_expecting, kEnvVarFields};

using ApiEnv = ApiEnvDetails;
// An absent environment reads as "prod". The envVars entries are read through the EnvVarPair
// codec, so a pair without an id, key or value is an error and not a blank entry.
constexpr FieldSpec<ApiEnv> kApiEnvFields[] = {
    defaulted<&ApiEnv::provider>("provider"),
    defaulted<&ApiEnv::environment>("environment", [](ApiEnv& d) { d.environment = "prod"; }),
    defaulted<&ApiEnv::publicKey>("publicKey"),
    defaulted<&ApiEnv::secretKey>("secretKey"),
    defaulted<&ApiEnv::webhookSecret>("webhookSecret"),
    defaulted<&ApiEnv::scopes>("scopes"),
    defaulted<&ApiEnv::envVars>("envVars"),
};
static_assert(same_names(kApiEnvFields, api_env_details_fields));
constexpr RecordSpec<ApiEnv> kApiEnvSpec{api_env_details_expecting, kApiEnvFields};

using Card = BankCardDetails;
constexpr FieldSpec<Card> kCardFields[] = {
    defaulted<&Card::cardholderName>("cardholderName"),
    defaulted<&Card::cardNumber>("cardNumber"),
    defaulted<&Card::expiryMonthYear>("expiryMonthYear"),
    defaulted<&Card::cvv>("cvv"),
    defaulted<&Card::atmPIN>("atmPIN"),
    defaulted<&Card::bankName>("bankName"),
};
static_assert(same_names(kCardFields, bank_card_details_fields));
constexpr RecordSpec<Card> kCardSpec{bank_card_details_expecting, kCardFields};

using Wallet = CryptoWalletDetails;
constexpr FieldSpec<Wallet> kWalletFields[] = {
    defaulted<&Wallet::networkOrWalletName>("networkOrWalletName"),
    defaulted<&Wallet::publicAddress>("publicAddress"),
    defaulted<&Wallet::seedWords>("seedWords"),
    defaulted<&Wallet::passphrase25thWord>("passphrase25thWord"),
    defaulted<&Wallet::rawPrivateKey>("rawPrivateKey"),
};
static_assert(same_names(kWalletFields, crypto_wallet_details_fields));
constexpr RecordSpec<Wallet> kWalletSpec{crypto_wallet_details_expecting, kWalletFields};

using Identity = IdentityDocDetails;
// The default text comes from default_document_type(), so it is changed there and not in this
// table.
constexpr FieldSpec<Identity> kIdentityFields[] = {
    defaulted<&Identity::documentType>(
        "documentType", [](Identity& d) { d.documentType = default_document_type(); }),
    defaulted<&Identity::fullName>("fullName"),
    defaulted<&Identity::documentNumber>("documentNumber"),
    defaulted<&Identity::issueDate>("issueDate"),
    defaulted<&Identity::issuingAuthority>("issuingAuthority"),
    defaulted<&Identity::address>("address"),
};
static_assert(same_names(kIdentityFields, identity_doc_details_fields));
constexpr RecordSpec<Identity> kIdentitySpec{identity_doc_details_expecting, kIdentityFields};

// The security type is the one field here with a default of its own, "WPA".
constexpr FieldSpec<WifiDetails> kWifiFields[] = {
    defaulted<&WifiDetails::ssid>("ssid"),
    defaulted<&WifiDetails::securityType>("securityType",
                                          [](WifiDetails& d) { d.securityType = "WPA"; }),
    defaulted<&WifiDetails::isHidden>("isHidden"),
    defaulted<&WifiDetails::routerAdminURL>("routerAdminURL"),
    defaulted<&WifiDetails::routerAdminPassword>("routerAdminPassword"),
};
static_assert(same_names(kWifiFields, wifi_details_fields));
constexpr RecordSpec<WifiDetails> kWifiSpec{wifi_details_expecting, kWifiFields};

using License = SoftwareLicenseDetails;
// An absent activation limit reads as 1, not 0, so a licence without the field still allows one
// activation.
constexpr FieldSpec<License> kLicenseFields[] = {
    defaulted<&License::softwareName>("softwareName"),
    defaulted<&License::version>("version"),
    defaulted<&License::licenseKey>("licenseKey"),
    defaulted<&License::licensedToEmail>("licensedToEmail"),
    defaulted<&License::maxActivations>("maxActivations", [](License& d) { d.maxActivations = 1; }),
    defaulted<&License::vendorName>("vendorName"),
};
static_assert(same_names(kLicenseFields, software_license_details_fields));
constexpr RecordSpec<License> kLicenseSpec{software_license_details_expecting, kLicenseFields};

// Serves both as the marker's variant index and as the number of record variants before it. The
// reader table covers indices 0 to 10, so a new record type must go before the marker and this
// number must grow with it.
constexpr std::size_t kSecureNoteIndex = 11;
// Catches a reordered or extended variant at compile time. Otherwise a record could be read as the
// marker, or the marker looked up among the record readers.
static_assert(
    std::is_same_v<std::variant_alternative_t<kSecureNoteIndex, ItemDetails>, DetailsUnitMarker>);

constexpr std::string_view kWrapperExpecting = "struct DetailsTupleWrapper";
constexpr std::string_view kWrapperExpectingArray = "struct DetailsTupleWrapper with 1 element";
constexpr std::string_view kOneMember = "an object with exactly one member naming the variant";

// The record of variant I from its "_0" wrapper, object or one-element array.
template <std::size_t I>
Expected<void, JsonError> read_wrapped_record(json::Reader& reader, ItemDetails& out) {
  using Record = std::variant_alternative_t<I, ItemDetails>;
  // The record is built locally and moved into out only at the end, so an error inside this
  // function leaves the caller's value as it was.
  Record record{};
  KORVALA_TRY(kind, reader.peek());
  // Two shapes are accepted: {"_0": {...}} and [{...}]. The writer in this file produces only the
  // first.
  if (kind == json::ValueKind::Object) {
    KORVALA_TRY_VOID(reader.begin_object());
    bool seen = false;
    for (;;) {
      KORVALA_TRY(key, reader.next_key());
      if (!key) break;
      if (*key != details_wrapper_key) {
        // Unknown members beside the wrapper key are tolerated, but their values must be consumed,
        // or the next call would not stand at a key.
        KORVALA_TRY_VOID(reader.skip_value());
        continue;
      }
      // Tested before the second value is read, so a repeated key can't overwrite fields already
      // taken from the first.
      if (seen) return unexpected(reader.duplicate_field(details_wrapper_key));
      seen = true;
      KORVALA_TRY_VOID(json::Codec<Record>::read(reader, record));
    }
    // Covers both {} and an object holding only unknown members.
    if (!seen) return unexpected(reader.missing_field(details_wrapper_key));
  } else if (kind == json::ValueKind::Array) {
    KORVALA_TRY_VOID(reader.begin_array());
    KORVALA_TRY(first, reader.next_element());
    // An empty array has no record to read and is reported as length 0 where 1 was expected.
    if (!first) return unexpected(reader.invalid_length(0, kWrapperExpectingArray));
    KORVALA_TRY_VOID(json::Codec<Record>::read(reader, record));
    // Asks for a second element only to prove there is none: [{...}, {...}] is refused.
    KORVALA_TRY(more, reader.next_element());
    if (more) {
      return unexpected(reader.error(std::string("trailing elements in array, expected ") +
                                     std::string(kWrapperExpectingArray)));
    }
  } else {
    return unexpected(reader.invalid_type(kind, kWrapperExpecting));
  }
  out.template emplace<I>(std::move(record));
  return {};
}

// The secure note's marker: an object whose members are ignored, or an empty array.
Expected<void, JsonError> read_unit_marker(json::Reader& reader) {
  KORVALA_TRY(kind, reader.peek());
  if (kind == json::ValueKind::Object) {
    KORVALA_TRY_VOID(reader.begin_object());
    for (;;) {
      KORVALA_TRY(key, reader.next_key());
      // The end of the object is the normal way out, so {} and an object with any members both
      // count as the marker.
      if (!key) return {};
      KORVALA_TRY_VOID(reader.skip_value());
    }
  }
  if (kind == json::ValueKind::Array) {
    KORVALA_TRY_VOID(reader.begin_array());
    // Only [] passes. Unlike the object form, an array may not carry content to be ignored.
    KORVALA_TRY(more, reader.next_element());
    if (more) {
      return unexpected(reader.error("trailing elements in array, expected an empty array"));
    }
    return {};
  }
  return unexpected(reader.invalid_type(kind, "struct DetailsUnitMarker"));
}

using WrappedReader = Expected<void, JsonError> (*)(json::Reader&, ItemDetails&);
// Turns a variant index known only at run time into a template argument: the pack expands to the
// addresses of read_wrapped_record<0>, read_wrapped_record<1> and so on, in index order.
template <std::size_t... I>
constexpr std::array<WrappedReader, sizeof...(I)> wrapped_readers(std::index_sequence<I...>) {
  return {&read_wrapped_record<I>...};
}
// Eleven entries, one for each index below the marker's. An index of 11 or more must not reach
// this table.
constexpr auto kWrappedReaders = wrapped_readers(std::make_index_sequence<kSecureNoteIndex>());

// Expects one member whose key names the variant and whose value is the wrapped record or the
// marker. The key must be read first, because it decides which record type the value is parsed as.
Expected<void, JsonError> read_item_details(json::Reader& reader, ItemDetails& out) {
  KORVALA_TRY(kind, reader.peek());
  if (kind != json::ValueKind::Object) return unexpected(reader.invalid_type(kind, kOneMember));
  KORVALA_TRY_VOID(reader.begin_object());
  KORVALA_TRY(key, reader.next_key());
  // An object without members names no variant, so there is nothing to fall back on.
  if (!key) return unexpected(reader.invalid_value("empty object", kOneMember));
  const auto index = item_details_index_from_key(*key);
  // The error also receives the list of known keys.
  if (!index) return unexpected(reader.unknown_variant(*key, item_details_keys));
  // The marker is split off first because kWrappedReaders has no entry for it.
  if (*index == kSecureNoteIndex) {
    KORVALA_TRY_VOID(read_unit_marker(reader));
    out.emplace<kSecureNoteIndex>();
  } else {
    KORVALA_TRY_VOID(kWrappedReaders[*index](reader, out));
  }
  // This test comes after out has been filled. On an error here out already holds the new details,
  // so a caller must go by the result and not by out.
  KORVALA_TRY(second, reader.next_key());
  if (second)
    return unexpected(reader.invalid_value("object with more than one member", kOneMember));
  return {};
}

}  // namespace

// Writes the variant key around an inner object, which holds the record under "_0" or, for the
// secure note, stays empty. read_item_details accepts both forms, so the two must change together.
void serialize_item_details(const ItemDetails& details, json::Writer& writer) {
  writer.begin_object();
  // Also checks that the variant holds a value, before std::visit, which throws on a valueless
  // one.
  writer.key(item_details_key(details));
  writer.begin_object();
  std::visit(
      [&](const auto& record) {
        using Record = std::decay_t<decltype(record)>;
        // A compile-time branch: for the marker the body is discarded, so no codec for
        // DetailsUnitMarker is needed.
        if constexpr (!std::is_same_v<Record, DetailsUnitMarker>) {
          writer.key(details_wrapper_key);
          json::Codec<Record>::write(writer, record);
        }
      },
      details);
  writer.end_object();
  writer.end_object();
}

void serialize_item_details_pretty(const ItemDetails& details, json::Writer& writer) {
  serialize_item_details(details, writer);  // the writer's style gives the indentation
}

Expected<ItemDetails, JsonError> deserialize_item_details(std::string_view text) {
  // Arrives at read_item_details through the Codec<ItemDetails> defined below.
  return json::read_json_text<ItemDetails>(text);
}
Expected<ItemDetails, JsonError> item_details_from_value(const json::Value& value) {
  return json::read_json_value<ItemDetails>(value);
}

// Defines a writer, a text reader and a value reader for one record type. They handle the bare
// record, without the variant key or the "_0" wrapper, so their JSON is not interchangeable with
// that of serialize_item_details.
#define KORVALA_DETAILS_RECORD(Type, snake)                                \
  void serialize_##snake(const Type& details, json::Writer& writer) {      \
    json::Codec<Type>::write(writer, details);                             \
  }                                                                        \
  Expected<Type, JsonError> deserialize_##snake(std::string_view text) {   \
    return json::read_json_text<Type>(text);                               \
  }                                                                        \
  Expected<Type, JsonError> snake##_from_value(const json::Value& value) { \
    return json::read_json_value<Type>(value);                             \
  }

// The second argument is pasted into the function names: login_details gives
// serialize_login_details, deserialize_login_details and login_details_from_value. Changing it
// renames public functions.
KORVALA_DETAILS_RECORD(LoginDetails, login_details)
KORVALA_DETAILS_RECORD(HostingDetails, hosting_details)
KORVALA_DETAILS_RECORD(ServerSSHDetails, server_ssh_details)
KORVALA_DETAILS_RECORD(DatabaseDetails, database_details)
KORVALA_DETAILS_RECORD(SocialMediaDetails, social_media_details)
KORVALA_DETAILS_RECORD(ApiEnvDetails, api_env_details)
KORVALA_DETAILS_RECORD(BankCardDetails, bank_card_details)
KORVALA_DETAILS_RECORD(CryptoWalletDetails, crypto_wallet_details)
KORVALA_DETAILS_RECORD(IdentityDocDetails, identity_doc_details)
KORVALA_DETAILS_RECORD(WifiDetails, wifi_details)
KORVALA_DETAILS_RECORD(SoftwareLicenseDetails, software_license_details)

#undef KORVALA_DETAILS_RECORD

Expected<EnvVarPair, JsonError> deserialize_env_var_pair(std::string_view text) {
  return json::read_json_text<EnvVarPair>(text);
}
Expected<EnvVarPair, JsonError> env_var_pair_from_value(const json::Value& value) {
  return json::read_json_value<EnvVarPair>(value);
}
Expected<std::vector<BackupCodeItem>, JsonError> deserialize_backup_code_items(
    std::string_view text) {
  // Reads a whole JSON array of codes; a single code object is not the expected form.
  return json::read_json_text<std::vector<BackupCodeItem>>(text);
}
Expected<std::vector<BackupCodeItem>, JsonError> backup_code_items_from_value(
    const json::Value& value) {
  return json::read_json_value<std::vector<BackupCodeItem>>(value);
}

}  // namespace korvala

namespace korvala::json {

// This codec lets ItemDetails stand as an ordinary field, as it does in the table of
// VaultItemSecret.
Expected<void, JsonError> Codec<ItemDetails>::read(Reader& reader, ItemDetails& out) {
  return read_item_details(reader, out);
}
void Codec<ItemDetails>::write(Writer& writer, const ItemDetails& value) {
  serialize_item_details(value, writer);
}

// Binds each type to its table. The tables sit in an unnamed namespace, so these lines must stay
// in the same source file. BackupCodeItem and EnvVarPair are bound too, because the social and API
// records hold lists of them.
KORVALA_RECORD_CODEC(LoginDetails, kLoginSpec)
KORVALA_RECORD_CODEC(HostingDetails, kHostingSpec)
KORVALA_RECORD_CODEC(ServerSSHDetails, kSshSpec)
KORVALA_RECORD_CODEC(DatabaseDetails, kDatabaseSpec)
KORVALA_RECORD_CODEC(BackupCodeItem, kBackupCodeSpec)
KORVALA_RECORD_CODEC(SocialMediaDetails, kSocialSpec)
KORVALA_RECORD_CODEC(EnvVarPair, kEnvVarSpec)
KORVALA_RECORD_CODEC(ApiEnvDetails, kApiEnvSpec)
KORVALA_RECORD_CODEC(BankCardDetails, kCardSpec)
KORVALA_RECORD_CODEC(CryptoWalletDetails, kWalletSpec)
KORVALA_RECORD_CODEC(IdentityDocDetails, kIdentitySpec)
KORVALA_RECORD_CODEC(WifiDetails, kWifiSpec)
KORVALA_RECORD_CODEC(SoftwareLicenseDetails, kLicenseSpec)

}  // namespace korvala::json
