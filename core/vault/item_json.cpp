// JSON of the summary, the secret and the pair of both: timestamps, identifiers,
// enumerations and the record tables that drive their readers and writers.
#include "korvala/vault/item_json.h"

#include <cmath>
#include <limits>

#include "item_json_internal.h"
#include "korvala/json/record.h"

namespace korvala {

using item_json_detail::same_names;
using json::defaulted;
using json::FieldSpec;
using json::optional;
using json::RecordSpec;
using json::required;
using json::TimestampCodec;

// --- Timestamps --------------------------------------------------------------------------

void serialize_timestamp_ms(double value, json::Writer& writer) {
  // This is 2 to the 63rd, which a double holds exactly. The largest int64 is one less and has no
  // exact double, so the range test has to be made against this value.
  constexpr double two_63 = 9223372036854775808.0;
  // Whole values go out as JSON integers, others as plain numbers: 1500.0 becomes 1500 and 1500.25
  // keeps its fraction. The distance is taken from the truncated value, so 1499.9999999 does not
  // count as whole. NaN and infinity fail these comparisons and fall through to the last line.
  if (std::fabs(value) <= two_63 && std::fabs(value - std::trunc(value)) < 0.000001) {
    const double whole = std::trunc(value);
    // Only exactly 2 to the 63rd gets here, and casting it to int64 would be undefined behaviour,
    // so the largest int64 is written instead. The negative bound fits the type and takes the
    // ordinary cast.
    if (whole >= two_63) {
      writer.integer(std::numeric_limits<std::int64_t>::max());
    } else {
      writer.integer(static_cast<std::int64_t>(whole));
    }
    return;
  }
  writer.number(value);  // null when not finite
}

// Accepts a timestamp as a number or as text. The kind is peeked first so that the matching read
// call still finds the whole value; any other kind, null included, is refused with the shared
// expecting text.
Expected<double, JsonError> deserialize_timestamp_ms(json::Reader& reader) {
  KORVALA_TRY(kind, reader.peek());
  if (kind == json::ValueKind::Number) {
    // A number beyond the double range is refused: an infinite timestamp would be written
    // as null and make the record unreadable.
    return json::read_f64(reader, timestamp_expecting);
  }
  if (kind == json::ValueKind::String) {
    std::string text;
    KORVALA_TRY_VOID(reader.read_string(text));
    auto parsed = parse_timestamp_text(text);
    // The text parser's own error is passed through the reader, so callers get a JsonError here as
    // on the other failing paths.
    if (!parsed) return unexpected(reader.error(parsed.error()));
    return *parsed;
  }
  return unexpected(reader.invalid_type(kind, timestamp_expecting));
}

// Runs the same reader over an already parsed value, so a timestamp in a tree and one in text
// follow the same rules. The reader must also finish without an error before the timestamp is
// returned.
Expected<double, JsonError> deserialize_timestamp_ms_from_value(const json::Value& value) {
  json::Reader reader = json::Reader::from_value(value);
  KORVALA_TRY(timestamp, deserialize_timestamp_ms(reader));
  KORVALA_TRY_VOID(reader.finish());
  return timestamp;
}

// --- Identifiers -------------------------------------------------------------------------

void serialize_uuid_upper(const Uuid& id, json::Writer& writer) {
  // The text form of uuid_to_upper_text, made on the stack: every listed row writes one.
  constexpr char digits[] = "0123456789ABCDEF";
  // Sixteen bytes give 32 digits and the four hyphens fill the rest, 36 in all. There is no room
  // for a terminating zero, which is why the view below is built with an explicit length.
  char text[36];
  std::size_t at = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 gives the usual groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    // The high half of the byte comes first: 0xA7 becomes A, then 7.
    text[at++] = digits[id[i] >> 4];
    text[at++] = digits[id[i] & 0x0f];
  }
  writer.string(std::string_view(text, sizeof text));
}

// A value that is not a string fails in read_string, and a string that does not parse fails below
// with a fixed message that leaves the offending text out.
Expected<Uuid, JsonError> deserialize_uuid_text(json::Reader& reader) {
  std::string text;
  KORVALA_TRY_VOID(reader.read_string(text, "a UUID string"));
  const auto id = parse_uuid_text(text);
  if (!id) return unexpected(reader.invalid_value("malformed UUID text", "a UUID string"));
  return *id;
}

// --- Enumerations ------------------------------------------------------------------------

namespace item_json_detail {

// Returns the position of the name in names, which read_enum casts straight to the enumeration.
// The name arrays must therefore list the names in the order of the enumerators' values, starting
// at zero; reordering one of the two alone would silently change what stored names mean. With the
// names a and b, both "b" and {"b": null} give 1.
Expected<std::size_t, JsonError> read_enum_index(json::Reader& reader,
                                                 std::span<const std::string_view> names,
                                                 std::string_view expecting) {
  // A linear search with exact, case-sensitive comparison; if a name were listed twice, the first
  // position would win.
  auto index_of = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::nullopt;
  };
  KORVALA_TRY(kind, reader.peek());
  if (kind == json::ValueKind::String) {
    std::string name;
    KORVALA_TRY_VOID(reader.read_string(name));
    const auto index = index_of(name);
    if (!index) return unexpected(reader.unknown_variant(name, names));
    return *index;
  }
  if (kind != json::ValueKind::Object) return unexpected(reader.invalid_type(kind, expecting));
  KORVALA_TRY_VOID(reader.begin_object());
  KORVALA_TRY(key, reader.next_key());
  // An empty object names no variant, so it gets its own error before the key is used.
  if (!key) {
    return unexpected(
        reader.invalid_value("empty object", "a variant name or an object with one member"));
  }
  const auto index = index_of(*key);
  // The name is checked before its value is read, so an unknown variant is reported as such even
  // when its value is not null.
  if (!index) return unexpected(reader.unknown_variant(*key, names));
  // The member's value has to be consumed before the next key can be asked for. Anything but null
  // is an error, since these enumerations carry no payload.
  KORVALA_TRY_VOID(reader.read_null("null (a unit variant)"));
  // Asking once more proves that the object had exactly one member; {"a": null, "b": null} is
  // refused rather than read as a.
  KORVALA_TRY(more, reader.next_key());
  if (more) {
    return unexpected(reader.invalid_value("object with more than one member",
                                           "a variant name or an object with one member"));
  }
  return *index;
}

}  // namespace item_json_detail

void serialize_item_category(ItemCategory category, json::Writer& writer) {
  writer.string(item_category_name(category));
}
void serialize_dependency_relation(DependencyRelation relation, json::Writer& writer) {
  writer.string(dependency_relation_name(relation));
}
void serialize_custom_field_kind(CustomFieldKind kind, json::Writer& writer) {
  writer.string(custom_field_kind_name(kind));
}
// Writes a whole member, key and value, so the writer must be inside an open object. Where only
// the value is wanted, Codec<DatabaseEngine>::write is the one to use.
void serialize_database_engine(DatabaseEngine engine, json::Writer& writer) {
  writer.key("engine");
  writer.string(database_engine_name(engine));
}

// Goes through the enumeration's codec, so a value tree may hold either the plain name or the
// object with one null member, as text input may.
Expected<ItemCategory, JsonError> item_category_from_value(const json::Value& value) {
  return json::read_json_value<ItemCategory>(value);
}
Expected<DependencyRelation, JsonError> dependency_relation_from_value(const json::Value& value) {
  return json::read_json_value<DependencyRelation>(value);
}
Expected<CustomFieldKind, JsonError> custom_field_kind_from_value(const json::Value& value) {
  return json::read_json_value<CustomFieldKind>(value);
}
Expected<DatabaseEngine, JsonError> database_engine_from_value(const json::Value& value) {
  return json::read_json_value<DatabaseEngine>(value);
}

// --- Record tables -----------------------------------------------------------------------

namespace {

using Summary = VaultItemSummary;
using Meta = VaultAttachmentMeta;
using Link = AccountDependencyLink;

// One table drives both reading and writing of attachment metadata. Only createdAt may be missing,
// and it then takes the current time, so reading the same text twice can give different values.
constexpr FieldSpec<Meta> kMetaFields[] = {
    required<&Meta::id>("id"),
    required<&Meta::fileName>("fileName"),
    required<&Meta::mimeType>("mimeType"),
    required<&Meta::byteSize>("byteSize"),
    required<&Meta::sha256Hex>("sha256Hex"),
    defaulted<&Meta::createdAt, TimestampCodec>("createdAt",
                                                [](Meta& m) { m.createdAt = now_unix_millis(); }),
};
// Stops the build when a field is added, renamed or moved in only one of the two lists. The counts
// are compared first, then the names position by position.
static_assert(same_names(kMetaFields, vault_attachment_meta_fields));
constexpr RecordSpec<Meta> kMetaSpec{vault_attachment_meta_expecting, kMetaFields};

// Only note may be left out; a link without an id, a target or a relation is refused. The key
// spelling targetItemID, with its capital ID, is part of the stored form.
constexpr FieldSpec<Link> kLinkFields[] = {
    required<&Link::id>("id"),
    required<&Link::targetItemID>("targetItemID"),
    required<&Link::relation>("relation"),
    defaulted<&Link::note>("note"),
};
static_assert(same_names(kLinkFields, account_dependency_link_fields));
constexpr RecordSpec<Link> kLinkSpec{account_dependency_link_expecting, kLinkFields};

// An object with just id, category and title is a complete summary: it reads with revision 1, a
// reminder of 14 days and the current time in createdAt and updatedAt. The time fields name
// TimestampCodec because their type is a plain double, and without it they would lose the text
// form and the integer output.
constexpr FieldSpec<Summary> kSummaryFields[] = {
    required<&Summary::id>("id"),
    required<&Summary::category>("category"),
    required<&Summary::title>("title"),
    defaulted<&Summary::subtitle>("subtitle"),
    optional<&Summary::primaryURL>("primaryURL"),
    optional<&Summary::projectSlug>("projectSlug"),
    optional<&Summary::folder>("folder"),
    defaulted<&Summary::tags>("tags"),
    defaulted<&Summary::isFavorite>("isFavorite"),
    defaulted<&Summary::isTrashed>("isTrashed"),
    defaulted<&Summary::requiresStepUpAuth>("requiresStepUpAuth"),
    optional<&Summary::expiresAt, TimestampCodec>("expiresAt"),
    defaulted<&Summary::renewalReminderDays>("renewalReminderDays",
                                             [](Summary& s) { s.renewalReminderDays = 14; }),
    defaulted<&Summary::links>("links"),
    defaulted<&Summary::attachments>("attachments"),
    defaulted<&Summary::revision>("revision", [](Summary& s) { s.revision = 1; }),
    // Two clock readings, in field order.
    defaulted<&Summary::createdAt, TimestampCodec>(
        "createdAt", [](Summary& s) { s.createdAt = now_unix_millis(); }),
    defaulted<&Summary::updatedAt, TimestampCodec>(
        "updatedAt", [](Summary& s) { s.updatedAt = now_unix_millis(); }),
};
// The order matters as well as the names, because vault_item_summary_field hands out positions in
// this table.
static_assert(same_names(kSummaryFields, vault_item_summary_fields));
constexpr RecordSpec<Summary> kSummarySpec{vault_item_summary_expecting, kSummaryFields};

// All four members are required. changedAt has no clock fallback, so an entry without its time is
// refused instead of being dated to the moment of reading.
constexpr FieldSpec<PasswordHistoryEntry> kHistoryFields[] = {
    required<&PasswordHistoryEntry::id>("id"),
    required<&PasswordHistoryEntry::previousPassword>("previousPassword"),
    required<&PasswordHistoryEntry::changedAt, TimestampCodec>("changedAt"),
    required<&PasswordHistoryEntry::reason>("reason"),
};
static_assert(same_names(kHistoryFields, password_history_entry_fields));
constexpr RecordSpec<PasswordHistoryEntry> kHistorySpec{password_history_entry_expecting,
                                                        kHistoryFields};

// No member has a default, so one incomplete custom field is an error, and it fails the secret
// that contains it.
constexpr FieldSpec<CustomSecretField> kCustomFields[] = {
    required<&CustomSecretField::id>("id"),
    required<&CustomSecretField::label>("label"),
    required<&CustomSecretField::value>("value"),
    required<&CustomSecretField::kind>("kind"),
};
static_assert(same_names(kCustomFields, custom_secret_field_fields));
constexpr RecordSpec<CustomSecretField> kCustomSpec{custom_secret_field_expecting, kCustomFields};

// Only details is required. A secret without a password, notes, custom fields or history still
// reads, which lets item kinds that have none of these share the table.
constexpr FieldSpec<VaultItemSecret> kSecretFields[] = {
    defaulted<&VaultItemSecret::password>("password"),
    optional<&VaultItemSecret::totpSecret>("totpSecret"),
    defaulted<&VaultItemSecret::notes>("notes"),
    required<&VaultItemSecret::details>("details"),
    defaulted<&VaultItemSecret::customFields>("customFields"),
    defaulted<&VaultItemSecret::passwordHistory>("passwordHistory"),
};
static_assert(same_names(kSecretFields, vault_item_secret_fields));
constexpr RecordSpec<VaultItemSecret> kSecretSpec{vault_item_secret_expecting, kSecretFields};

// Both halves are required. Each is read and written through its own record codec, so a change to
// the summary or secret table also changes the JSON of a full item.
constexpr FieldSpec<FullVaultItem> kFullFields[] = {
    required<&FullVaultItem::summary>("summary"),
    required<&FullVaultItem::secret>("secret"),
};
static_assert(same_names(kFullFields, full_vault_item_fields));
constexpr RecordSpec<FullVaultItem> kFullSpec{full_vault_item_expecting, kFullFields};

}  // namespace

// --- Summary -----------------------------------------------------------------------------

std::optional<std::size_t> vault_item_summary_field(std::string_view key) {
  // The position is that of kSummaryFields, which the static_assert ties to
  // vault_item_summary_fields, so it is valid for both: id is 0 and title is 2.
  return json::field_index(kSummarySpec, key);
}

// Members come out in table order. The dependency report and the full item rely on this form too,
// so a change here reaches them as well.
void serialize_vault_item_summary(const VaultItemSummary& summary, json::Writer& writer) {
  json::write_record(writer, kSummarySpec, summary);
}
void serialize_attachment_meta(const VaultAttachmentMeta& meta, json::Writer& writer) {
  json::write_record(writer, kMetaSpec, meta);
}
void serialize_dependency_link(const AccountDependencyLink& link, json::Writer& writer) {
  json::write_record(writer, kLinkSpec, link);
}

std::string vault_item_summary_json(const VaultItemSummary& summary, json::Writer::Style style) {
  std::string out;
  json::Writer writer(out, style);
  serialize_vault_item_summary(summary, writer);
  return out;
}

Expected<VaultItemSummary, JsonError> deserialize_vault_item_summary(std::string_view text) {
  return json::read_json_text<VaultItemSummary>(text);
}
// Takes raw bytes directly, without a string being made from them first.
Expected<VaultItemSummary, JsonError> deserialize_vault_item_summary(
    std::span<const std::uint8_t> bytes) {
  return item_json_detail::from_bytes<VaultItemSummary>(bytes);
}
Expected<VaultItemSummary, JsonError> vault_item_summary_from_value(const json::Value& value) {
  return json::read_json_value<VaultItemSummary>(value);
}
Expected<VaultAttachmentMeta, JsonError> deserialize_attachment_meta(std::string_view text) {
  return json::read_json_text<VaultAttachmentMeta>(text);
}
Expected<AccountDependencyLink, JsonError> deserialize_dependency_link(std::string_view text) {
  return json::read_json_text<AccountDependencyLink>(text);
}
// Despite the singular name this reads a whole list, so the value must be an array even for one
// attachment.
Expected<std::vector<VaultAttachmentMeta>, JsonError> attachment_meta_from_value(
    const json::Value& value) {
  return json::read_json_value<std::vector<VaultAttachmentMeta>>(value);
}
// Reads an array of links; a single link object is not accepted here.
Expected<std::vector<AccountDependencyLink>, JsonError> dependency_link_from_value(
    const json::Value& value) {
  return json::read_json_value<std::vector<AccountDependencyLink>>(value);
}

// --- Secret ------------------------------------------------------------------------------

std::optional<std::size_t> vault_item_secret_field(std::string_view key) {
  // Positions follow kSecretFields, so password is 0 and details is 3.
  return json::field_index(kSecretSpec, key);
}

void serialize_vault_item_secret(const VaultItemSecret& secret, json::Writer& writer) {
  json::write_record(writer, kSecretSpec, secret);
}

// The text holds passwords in the clear, so it is built directly in a SecretText, whose buffer is
// wiped when it is destroyed. Going through a std::string would leave an unwiped copy behind.
// Callers should keep the result in that type for the same reason.
SecretText vault_item_secret_json(const VaultItemSecret& secret, json::Writer::Style style) {
  SecretText out;
  json::Writer writer(out, style);
  serialize_vault_item_secret(secret, writer);
  return out;
}

Expected<VaultItemSecret, JsonError> deserialize_vault_item_secret(std::string_view text) {
  return json::read_json_text<VaultItemSecret>(text);
}
// The item store passes decrypted bytes straight in here, which spares a further plaintext copy as
// a string.
Expected<VaultItemSecret, JsonError> deserialize_vault_item_secret(
    std::span<const std::uint8_t> bytes) {
  return item_json_detail::from_bytes<VaultItemSecret>(bytes);
}
Expected<VaultItemSecret, JsonError> vault_item_secret_from_value(const json::Value& value) {
  return json::read_json_value<VaultItemSecret>(value);
}
// Expects the array of entries, as found under passwordHistory, and not a single entry.
Expected<std::vector<PasswordHistoryEntry>, JsonError> password_history_entry_from_value(
    const json::Value& value) {
  return json::read_json_value<std::vector<PasswordHistoryEntry>>(value);
}
Expected<std::vector<CustomSecretField>, JsonError> custom_secret_field_from_value(
    const json::Value& value) {
  return json::read_json_value<std::vector<CustomSecretField>>(value);
}

// --- Full items --------------------------------------------------------------------------

void serialize_full_vault_item(const FullVaultItem& item, json::Writer& writer) {
  json::write_record(writer, kFullSpec, item);
}
void serialize_full_vault_items(const std::vector<FullVaultItem>& items, json::Writer& writer) {
  json::Codec<std::vector<FullVaultItem>>::write(writer, items);
}
// The secrets of all listed items are in this text, so it is a SecretText like the JSON of a
// single secret.
SecretText full_vault_items_json(const std::vector<FullVaultItem>& items,
                                 json::Writer::Style style) {
  SecretText out;
  json::Writer writer(out, style);
  serialize_full_vault_items(items, writer);
  return out;
}
Expected<FullVaultItem, JsonError> deserialize_full_vault_item(std::string_view text) {
  return json::read_json_text<FullVaultItem>(text);
}
Expected<FullVaultItem, JsonError> full_vault_item_from_value(const json::Value& value) {
  return json::read_json_value<FullVaultItem>(value);
}
// The result is either the whole list or an error: one unreadable item fails the call, and no
// partial list is returned.
Expected<std::vector<FullVaultItem>, JsonError> deserialize_full_vault_items(
    std::string_view text) {
  return json::read_json_text<std::vector<FullVaultItem>>(text);
}
Expected<std::vector<FullVaultItem>, JsonError> full_vault_items_from_value(
    const json::Value& value) {
  return json::read_json_value<std::vector<FullVaultItem>>(value);
}

}  // namespace korvala

namespace korvala::json {

// The value is assigned only after a successful read, so out keeps its old content when the
// timestamp is refused. The record tables reach the two timestamp functions through this codec.
Expected<void, JsonError> TimestampCodec::read(Reader& reader, double& out) {
  KORVALA_TRY(value, deserialize_timestamp_ms(reader));
  out = value;
  return {};
}
void TimestampCodec::write(Writer& writer, double value) { serialize_timestamp_ms(value, writer); }

Expected<void, JsonError> Codec<Uuid>::read(Reader& reader, Uuid& out) {
  KORVALA_TRY(id, deserialize_uuid_text(reader));
  out = id;
  return {};
}
// Ids in records are therefore written in upper case.
void Codec<Uuid>::write(Writer& writer, const Uuid& value) { serialize_uuid_upper(value, writer); }

// The quoted type name only serves as the expecting text when the JSON value is neither a string
// nor an object. An unknown name is reported with the list of valid names instead.
Expected<void, JsonError> Codec<ItemCategory>::read(Reader& reader, ItemCategory& out) {
  return item_json_detail::read_enum(reader, item_category_names, "enum ItemCategory", out);
}
void Codec<ItemCategory>::write(Writer& writer, const ItemCategory& value) {
  serialize_item_category(value, writer);
}

Expected<void, JsonError> Codec<DependencyRelation>::read(Reader& reader, DependencyRelation& out) {
  return item_json_detail::read_enum(reader, dependency_relation_names, "enum DependencyRelation",
                                     out);
}
void Codec<DependencyRelation>::write(Writer& writer, const DependencyRelation& value) {
  serialize_dependency_relation(value, writer);
}

Expected<void, JsonError> Codec<CustomFieldKind>::read(Reader& reader, CustomFieldKind& out) {
  return item_json_detail::read_enum(reader, custom_field_kind_names, "enum CustomFieldKind", out);
}
void Codec<CustomFieldKind>::write(Writer& writer, const CustomFieldKind& value) {
  serialize_custom_field_kind(value, writer);
}

Expected<void, JsonError> Codec<DatabaseEngine>::read(Reader& reader, DatabaseEngine& out) {
  return item_json_detail::read_enum(reader, database_engine_names, "enum DatabaseEngine", out);
}
// Writes the bare name. Calling serialize_database_engine here would emit an extra key where the
// writer expects a value.
void Codec<DatabaseEngine>::write(Writer& writer, const DatabaseEngine& value) {
  writer.string(database_engine_name(value));
}

// Each line defines the read and write functions of one record's codec from its table. They have
// to be in this file because the tables sit in an unnamed namespace and cannot be seen from
// elsewhere. A new record type needs a table, its name check and a line here.
KORVALA_RECORD_CODEC(VaultAttachmentMeta, kMetaSpec)
KORVALA_RECORD_CODEC(AccountDependencyLink, kLinkSpec)
KORVALA_RECORD_CODEC(VaultItemSummary, kSummarySpec)
KORVALA_RECORD_CODEC(PasswordHistoryEntry, kHistorySpec)
KORVALA_RECORD_CODEC(CustomSecretField, kCustomSpec)
KORVALA_RECORD_CODEC(VaultItemSecret, kSecretSpec)
KORVALA_RECORD_CODEC(FullVaultItem, kFullSpec)

}  // namespace korvala::json
