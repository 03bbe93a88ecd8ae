// Reading KorviIPCRequest and writing KorviIPCResponse. The action is an internally
// tagged enum: its "type" may stand anywhere among its keys, so the other keys are held
// back until the variant is known.
#include "korvala/platform/ipc_messages.h"

#include <array>

#include "korvala/json/codec.h"
#include "korvala/json/reader.h"
#include "korvala/json/record.h"
#include "korvala/json/value.h"
#include "korvala/json/writer.h"

namespace korvala::platform {

namespace {

using json::JsonError;
using json::Reader;
using json::ValueKind;

// Turns a request text into a KorviIPCRequest and a KorviIPCResponse into one line of JSON.
// Reading measures the nesting of the whole text first, then walks the request's fields and hands
// "action" to a codec that picks the variant by its tag. That variant's fields are gathered in a
// temporary struct and moved into the flat action only once they have all been read. Writing emits
// the same keys in the same order for each response, with null for what is absent, so success and
// failure have one shape.
constexpr std::string_view kActionExpecting = "internally tagged enum KorviIPCAction";
// The order must follow the enumerators of KorviIPCAction::Kind, because variant_of casts the
// index found here straight to a Kind.
constexpr std::array<std::string_view, 4> kVariantNames = {"ping", "fetchEnv", "fetchSecret",
                                                           "fetchSsh"};

// Holds one variant's fields until they are complete; the array form and the object form both fill
// it and then pass it to take.
struct FetchEnvFields {
  std::string project_slug;
  std::optional<std::string> environment;
};
struct FetchSecretFields {
  std::string query;
  bool include_totp = false;
};
struct FetchSshFields {
  std::string query;
};

// The order of the table is also the order of the elements in the array form, as in ["fetchEnv",
// "web", "dev"]: slug first, environment second. Moving an entry changes what such an array means.
constexpr json::FieldSpec<FetchEnvFields> kFetchEnvFields[] = {
    json::required<&FetchEnvFields::project_slug>("project_slug"),
    json::optional<&FetchEnvFields::environment>("environment").required_in_array(),
};
constexpr json::RecordSpec<FetchEnvFields> kFetchEnvSpec = {
    "struct variant KorviIPCAction::FetchEnv", kFetchEnvFields};

// The field keys are in snake case although the tags and the request's own keys are in camel case;
// the strings are what a sender must spell.
constexpr json::FieldSpec<FetchSecretFields> kFetchSecretFields[] = {
    json::required<&FetchSecretFields::query>("query"),
    json::required<&FetchSecretFields::include_totp>("include_totp"),
};
constexpr json::RecordSpec<FetchSecretFields> kFetchSecretSpec = {
    "struct variant KorviIPCAction::FetchSecret", kFetchSecretFields};

constexpr json::FieldSpec<FetchSshFields> kFetchSshFields[] = {
    json::required<&FetchSshFields::query>("query"),
};
constexpr json::RecordSpec<FetchSshFields> kFetchSshSpec = {
    "struct variant KorviIPCAction::FetchSsh", kFetchSshFields};

// The match is exact and case-sensitive, so "Ping" gives nothing. The caller reports the unknown
// tag, since only it has the reader's position.
std::optional<KorviIPCAction::Kind> variant_of(std::string_view name) {
  for (std::size_t i = 0; i < kVariantNames.size(); ++i)
    if (kVariantNames[i] == name) return static_cast<KorviIPCAction::Kind>(i);
  return std::nullopt;
}

// The struct type chooses the overload, which lets the two field-reading templates finish any
// variant with the same call. Members belonging to other variants are left as they were.
void take(KorviIPCAction& action, FetchEnvFields&& f) {
  action.project_slug = std::move(f.project_slug);
  action.environment = std::move(f.environment);
}
void take(KorviIPCAction& action, FetchSecretFields&& f) {
  action.query = std::move(f.query);
  action.include_totp = f.include_totp;
}
void take(KorviIPCAction& action, FetchSshFields&& f) { action.query = std::move(f.query); }

// The variant's fields from the rest of an array whose tag has been read.
template <class Fields>
Expected<void, JsonError> read_array_fields(Reader& reader, const json::RecordSpec<Fields>& spec,
                                            KorviIPCAction& action) {
  Fields fields{};
  const std::string expectation =
      json::detail::array_expectation(spec.expecting, spec.fields.size());
  // The index counts fields after the tag. For ["fetchSecret", "mail"] the query is read at 0,
  // nothing is left at 1, and the error reports a length of 1.
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    KORVALA_TRY(more, reader.next_element());
    if (!more) return unexpected(reader.invalid_length(i, expectation));
    KORVALA_TRY_VOID(spec.fields[i].read(reader, fields));
  }
  // One more element is asked for after the last field, because an array that is too long is
  // refused, not cut short.
  KORVALA_TRY(extra, reader.next_element());
  if (extra) return unexpected(reader.error("trailing elements in array, expected " + expectation));
  take(action, std::move(fields));
  return {};
}

// The variant's fields from the held-back keys of an action object. They carry no
// position of their own; a fault in them is reported at the end of the action object.
template <class Fields>
Expected<void, JsonError> read_held_fields(const Reader& outer, const json::Value& held,
                                           const json::RecordSpec<Fields>& spec,
                                           KorviIPCAction& action) {
  Reader reader = Reader::from_value(held);
  Fields fields{};
  auto read = json::read_record(reader, spec, fields);
  if (!read) return unexpected(outer.error(read.error().message));
  take(action, std::move(fields));
  return {};
}

// Takes an action in either of two shapes, an array with the tag in first place or an object with
// a "type" key, and refuses any other kind of value.
Expected<void, JsonError> read_action(Reader& reader, KorviIPCAction& action) {
  KORVALA_TRY(kind, reader.peek());
  if (kind == ValueKind::Array) {
    KORVALA_TRY_VOID(reader.begin_array());
    KORVALA_TRY(has_tag, reader.next_element());
    if (!has_tag) return unexpected(reader.invalid_length(0, kActionExpecting));
    std::string tag;
    KORVALA_TRY_VOID(reader.read_string(tag, kActionExpecting));
    const auto variant = variant_of(tag);
    if (!variant) return unexpected(reader.unknown_variant(tag, kVariantNames));
    // The kind is set before the fields are read, so a failed read leaves the action half filled.
    // read_korvi_request then returns the error and drops the request.
    action.kind = *variant;
    switch (*variant) {
      case KorviIPCAction::Kind::Ping: {
        // As an array a ping must be exactly ["ping"]; a second element is an error.
        KORVALA_TRY(extra, reader.next_element());
        if (extra) {
          return unexpected(reader.error(
              "trailing elements in array, expected unit variant KorviIPCAction::Ping"));
        }
        return {};
      }
      case KorviIPCAction::Kind::FetchEnv:
        return read_array_fields(reader, kFetchEnvSpec, action);
      case KorviIPCAction::Kind::FetchSecret:
        return read_array_fields(reader, kFetchSecretSpec, action);
      case KorviIPCAction::Kind::FetchSsh:
        return read_array_fields(reader, kFetchSshSpec, action);
    }
    return {};
  }
  if (kind != ValueKind::Object) return unexpected(reader.invalid_type(kind, kActionExpecting));

  KORVALA_TRY_VOID(reader.begin_object());
  // Being optional, it tells a tag not yet seen from an empty one: "type": "" counts as seen and
  // goes on to fail as an unknown variant.
  std::optional<std::string> tag;
  json::Value held = json::Value::object();
  for (;;) {
    KORVALA_TRY(key, reader.next_key());
    if (!key) break;
    if (*key == "type") {
      if (tag) return unexpected(reader.duplicate_field("type"));
      tag.emplace();
      KORVALA_TRY_VOID(reader.read_string(*tag, "variant identifier"));
      continue;
    }
    // The name is copied because it is still needed for the insert after the reader has moved on
    // to the value.
    std::string name(*key);
    KORVALA_TRY(value, json::read_value(reader));
    // A repeated key is refused here for every variant, before it is known whether the variant
    // uses that key.
    if (!held.insert(name, std::move(value))) return unexpected(reader.duplicate_field(name));
  }
  // Only the end of the object proves the tag missing, as it may be the last key.
  if (!tag) return unexpected(reader.missing_field("type"));
  const auto variant = variant_of(*tag);
  if (!variant) return unexpected(reader.unknown_variant(*tag, kVariantNames));
  action.kind = *variant;

  switch (*variant) {
    // The held keys are not looked at for a ping, so {"type": "ping", "x": 1} is accepted, unlike
    // an extra element in the array form.
    case KorviIPCAction::Kind::Ping:
      return {};
    case KorviIPCAction::Kind::FetchEnv:
      return read_held_fields(reader, held, kFetchEnvSpec, action);
    case KorviIPCAction::Kind::FetchSecret:
      return read_held_fields(reader, held, kFetchSecretSpec, action);
    case KorviIPCAction::Kind::FetchSsh:
      return read_held_fields(reader, held, kFetchSshSpec, action);
  }
  return {};
}

// Adapts read_action to the form in which the request's field table takes a codec.
struct ActionCodec {
  static Expected<void, JsonError> read(Reader& reader, KorviIPCAction& out) {
    return read_action(reader, out);
  }
  static void write(json::Writer&, const KorviIPCAction&) {}  // never written by the program
};

constexpr json::FieldSpec<KorviIPCRequest> kRequestFields[] = {
    json::required<&KorviIPCRequest::action, ActionCodec>("action"),
    json::required<&KorviIPCRequest::callerName>("callerName"),
    json::required<&KorviIPCRequest::callerPid>("callerPid"),
};
constexpr json::RecordSpec<KorviIPCRequest> kRequestSpec = {"struct KorviIPCRequest",
                                                            kRequestFields};

// The key is written even when there is no value, so a reader of the response finds it either way.
void write_optional(json::Writer& writer, std::string_view key,
                    const std::optional<std::string>& value) {
  writer.key(key);
  value ? writer.string(*value) : writer.null();
}
// The secret goes to the writer as a view, with no plain std::string made of it here.
void write_optional(json::Writer& writer, std::string_view key,
                    const std::optional<SecretText>& value) {
  writer.key(key);
  value ? writer.string(value->view()) : writer.null();
}

// Skipped values have no depth limit in the JSON layer, but a request may not nest 128
// levels anywhere, so the whole text is measured first. Strings are stepped over.
std::optional<JsonError> depth_fault(std::string_view text) {
  std::size_t depth = 0, line = 1, column = 1;
  bool in_string = false, escaped = false;
  for (char ch : text) {
    if (in_string) {
      // An escape covers just the next character: in \" the quote does not end the string, while
      // in \\" the second backslash is used up and the quote does.
      if (escaped) {
        escaped = false;
      } else if (ch == '\\') {
        escaped = true;
      } else if (ch == '"') {
        in_string = false;
      }
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '[' || ch == '{') {
      // The bracket that reaches the limit is itself refused, so 127 open levels pass and the
      // 128th fails. The column has not moved on yet and still points at that bracket.
      if (++depth >= json::kMaxReadDepth) {
        return JsonError{"recursion limit exceeded at line " + std::to_string(line) + " column " +
                             std::to_string(column),
                         line, column};
      }
    } else if (ch == ']' || ch == '}') {
      // Surplus closing brackets are left for the parser to report; the test keeps the unsigned
      // depth from wrapping round.
      if (depth > 0) --depth;
    }
    // Line breaks count inside strings too. UTF-8 continuation bytes do not advance the column, so
    // the two bytes of "é" count as one.
    if (ch == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return std::nullopt;
}

}  // namespace

KorviIPCResponse KorviIPCResponse::failure(std::string text) {
  KorviIPCResponse response;
  response.error = std::move(text);
  return response;
}

Expected<KorviIPCRequest, JsonError> read_korvi_request(std::string_view text) {
  // Must come before the reader is made, since the reader would step over a deeply nested unknown
  // value without complaint.
  if (auto fault = depth_fault(text)) return unexpected(std::move(*fault));
  Reader reader = Reader::from_text(text);
  KorviIPCRequest request;
  KORVALA_TRY_VOID(json::read_record(reader, kRequestSpec, request));
  KORVALA_TRY_VOID(reader.finish());
  return request;
}

SecretText write_korvi_response_line(const KorviIPCResponse& response) {
  SecretText out;
  out.reserve(128);
  json::Writer writer(out);
  writer.begin_object();
  writer.key("ok");
  writer.boolean(response.ok);
  write_optional(writer, "error", response.error);
  write_optional(writer, "title", response.title);
  write_optional(writer, "username", response.username);
  write_optional(writer, "secretValue", response.secretValue);
  write_optional(writer, "totpCode", response.totpCode);
  writer.key("envVars");
  // A present but empty list is written as {}, an absent one as null.
  if (response.envVars) {
    writer.begin_object();
    for (const auto& [name, value] : *response.envVars) {
      writer.key(name);
      writer.string(value.view());
    }
    writer.end_object();
  } else {
    writer.null();
  }
  write_optional(writer, "sshHost", response.sshHost);
  writer.key("sshPort");
  response.sshPort ? writer.integer(*response.sshPort) : writer.null();
  write_optional(writer, "sshUser", response.sshUser);
  write_optional(writer, "sshJumpHost", response.sshJumpHost);
  write_optional(writer, "sshPrivateKeyPem", response.sshPrivateKeyPem);
  writer.end_object();
  // The newline stands outside the object and ends the response line.
  out.push_back('\n');
  return out;
}

// A name already present keeps its place and gets the new value: A=1, B=2, A=3 ends as A=3, B=2.
// Without this the response object would carry the same key twice. Names are compared exactly,
// case included.
void put_env_var(std::vector<std::pair<std::string, SecretText>>& vars, std::string_view name,
                 std::string_view value) {
  for (auto& [existing, stored] : vars) {
    if (existing == name) {
      stored = SecretText(value);
      return;
    }
  }
  vars.emplace_back(std::string(name), SecretText(value));
}

}  // namespace korvala::platform
