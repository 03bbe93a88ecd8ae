// The handover card's entries, PIN, sealing and page.
#include "korvala/tools/handover_card.h"

#include <string>

#include "korvala/crypto/locked_secret.h"
#include "korvala/crypto/pbkdf2.h"
#include "korvala/crypto/sealing.h"
#include "korvala/json/writer.h"
#include "korvala/tools/credential_generator.h"
#include "korvala/tools/html_text.h"
#include "korvala/unicode/unicode.h"
#include "page_templates.h"

namespace korvala {

namespace {

// Turns vault items into one HTML page whose contents are sealed under a PIN. Each item becomes a
// list of labelled fields, the lists become one JSON text, and that text is encrypted with a key
// derived from the PIN. The page carries only the title, salt, nonce, iteration count and
// ciphertext, while the PIN goes back to the caller beside it. Plain values stay in SecretText
// until sealing. The PIN must be settled first, because the sealing step derives its key from
// exactly the text that is returned.
constexpr std::size_t salt_length = 16;
// Applies only to a drawn PIN; a custom one keeps whatever length it has after trimming.
constexpr std::size_t pin_digit_count = 6;

// Gives a view and not a copy, so the text must outlive every use of the result.
ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Appends straight into the vector it was given, so it must not outlive that vector, and the order
// of calls is the order of rows on the card.
class FieldList {
 public:
  explicit FieldList(std::vector<HandoverField>& fields) : fields_(fields) {}

  // Left out when empty.
  void add(std::string_view label, std::string_view value, bool concealed) {
    if (!value.empty()) add_always(label, value, concealed);
  }
  void add_always(std::string_view label, std::string_view value, bool concealed) {
    // Each field holds its own SecretText, which is why callers may pass views of temporaries that
    // die at the end of the statement.
    fields_.push_back(HandoverField{SecretText(label), SecretText(value), concealed});
  }

 private:
  std::vector<HandoverField>& fields_;
};

// Options come before the destination. Host box, port 2222, user deploy and jump host gate give
// "ssh -J gate -p 2222 deploy@box".
SecretText ssh_command_line(const ServerSSHDetails& ssh) {
  const std::string_view host = unicode::trim_white_space(ssh.host.view());
  // Reached for a host of white space only, since the caller tests the untrimmed text.
  if (host.empty()) return SecretText("ssh root@server");
  SecretText line("ssh");
  const std::string_view jump = unicode::trim_white_space(ssh.jumpHost.view());
  if (!jump.empty()) {
    line.append(" -J ");
    line.append(jump);
  }
  // 22 is the default port of ssh, and an unset port of 0 is left out in the same way.
  if (ssh.port > 0 && ssh.port != 22) {
    line.append(" -p ");
    line.append(std::to_string(ssh.port));
  }
  line.push_back(' ');
  const std::string_view user = unicode::trim_white_space(ssh.username.view());
  if (!user.empty()) {
    line.append(user);
    line.push_back('@');
  }
  line.append(host);
  return line;
}

// User app, password p@ss, host db1, port 5432 and name shop give "app:p%40ss@db1:5432/shop" after
// the scheme.
SecretText database_connection_uri(const DatabaseDetails& database, std::string_view password) {
  SecretText uri;
  uri.append(database_engine_name(database.engine));
  uri.append("://");
  const std::string_view user = database.username.view();
  // Either part alone still needs the closing '@'; a password without a user gives ":password@".
  if (!user.empty() || !password.empty()) {
    // Encoded because a raw ':', '/' or '@' in the credentials would be read as a delimiter of the
    // URI.
    append_percent_encoded(uri, user);
    if (!password.empty()) {
      uri.push_back(':');
      append_percent_encoded(uri, password);
    }
    uri.push_back('@');
  }
  uri.append(database.host.view());
  uri.push_back(':');
  uri.append(std::to_string(database.port));
  if (!database.databaseName.empty()) {
    uri.push_back('/');
    uri.append(database.databaseName.view());
  }
  if (!database.sslMode.empty()) {
    uri.append("?sslmode=");
    uri.append(database.sslMode.view());
  }
  return uri;
}

// At most one branch runs, as the variant holds one alternative; an alternative not named here
// adds no rows.
void add_details_fields(FieldList& fields, const VaultItemSecret& secret) {
  const ItemDetails& details = secret.details;
  if (const auto* hosting = std::get_if<HostingDetails>(&details)) {
    fields.add("Server IP", hosting->serverIP.view(), false);
    // Tested here because the text built below always contains ':' and the port, so the empty
    // check in add would never drop it.
    if (!hosting->ftpHost.empty()) {
      SecretText ftp(hosting->ftpHost.view());
      ftp.push_back(':');
      ftp.append(std::to_string(hosting->ftpPort));
      fields.add("FTP", ftp.view(), false);
    }
    fields.add("FTP Password", hosting->ftpPassword.view(), true);
  } else if (const auto* ssh = std::get_if<ServerSSHDetails>(&details)) {
    // An empty host has to be caught before the call, which would otherwise return its fallback
    // command and produce a row.
    if (!ssh->host.empty()) fields.add("SSH Command", ssh_command_line(*ssh).view(), false);
    fields.add("Sudo Password", ssh->sudoPassword.view(), true);
    fields.add("SSH Private Key", ssh->privateKeyPEM.view(), true);
  } else if (const auto* database = std::get_if<DatabaseDetails>(&details)) {
    // Concealed as a whole because the password is part of the URI.
    fields.add_always("Connection URI",
                      database_connection_uri(*database, secret.password.view()).view(), true);
  } else if (const auto* api = std::get_if<ApiEnvDetails>(&details)) {
    fields.add("Secret Key", api->secretKey.view(), true);
    for (const EnvVarPair& variable : api->envVars) {
      // An empty variable still gets its row, and each variable decides for itself whether it is
      // concealed.
      fields.add_always(variable.key.view(), variable.value.view(), variable.isSecret);
    }
  } else if (const auto* wifi = std::get_if<WifiDetails>(&details)) {
    fields.add("SSID", wifi->ssid.view(), false);
  } else if (const auto* license = std::get_if<SoftwareLicenseDetails>(&details)) {
    fields.add("License Key", license->licenseKey.view(), true);
  }
}

}  // namespace

// Rows common to all categories come first, then those of the category, then the custom fields.
HandoverCardEntry build_handover_card_entry(const FullVaultItem& item) {
  HandoverCardEntry entry;
  entry.title = item.summary.title;
  entry.categoryName = std::string(category_display_label(item.summary.category));
  FieldList fields(entry.fields);
  fields.add("URL", item.summary.primaryURL.value_or(std::string()), false);
  fields.add("Username / ID", details_primary_text(item.secret).view(), false);
  fields.add("Password", item.secret.password.view(), true);
  add_details_fields(fields, item.secret);
  for (const CustomSecretField& custom : item.secret.customFields) {
    fields.add_always(custom.label.view(), custom.value.view(),
                      custom.kind == CustomFieldKind::Concealed);
  }
  entry.notes = SecretText(item.secret.notes.view());
  return entry;
}

// The key names are what the page's script reads after decryption, so they must change together
// with it. An empty list gives "[]".
SecretText handover_card_payload_json(const std::vector<HandoverCardEntry>& entries) {
  SecretText out;
  json::Writer writer(out);
  writer.begin_array();
  for (const HandoverCardEntry& entry : entries) {
    writer.begin_object();
    writer.key("title");
    writer.string(entry.title);
    writer.key("categoryName");
    writer.string(entry.categoryName);
    writer.key("fields");
    writer.begin_array();
    for (const HandoverField& field : entry.fields) {
      writer.begin_object();
      writer.key("label");
      writer.string(field.label.view());
      writer.key("value");
      writer.string(field.value.view());
      writer.key("isConcealed");
      writer.boolean(field.isConcealed);
      writer.end_object();
    }
    writer.end_array();
    writer.key("notes");
    writer.string(entry.notes.view());
    writer.end_object();
  }
  writer.end_array();
  return out;
}

// A blank custom PIN counts as none. " 2468 " becomes "2468", and that trimmed form is the one to
// type on the page.
Expected<SecretText, CryptoError> choose_handover_pin(std::optional<std::string_view> custom_pin) {
  if (custom_pin) {
    const std::string_view trimmed = unicode::trim_white_space(*custom_pin);
    if (!trimmed.empty()) return SecretText(trimmed);
  }
  return random_digits(pin_digit_count);
}

// Salt and nonce are new on every call, so sealing the same payload twice with one PIN gives
// different results.
Expected<HandoverCardCipher, CryptoError> seal_handover_payload(std::string_view pin,
                                                                std::string_view payload) {
  KORVALA_TRY(salt, random_bytes(salt_length));
  // The count must equal the "iter" value written by render_handover_card_page, or the page
  // derives another key. 32 bytes make an AES-256 key.
  KORVALA_TRY(key, pbkdf2_hmac_sha256(bytes_of(pin), salt, handover_pbkdf2_iterations, 32));
  // The page parses the whole plaintext, so there is no block fill; the nonce is drawn here.
  KORVALA_TRY(sealed, aes_gcm_seal(bytes_of(payload), key.bytes(), {}, false, 0));
  return HandoverCardCipher{base64_encode(salt), base64_encode(sealed.nonce),
                            base64_encode(sealed.ciphertext)};
}

std::string render_handover_card_page(std::string_view recipient_title,
                                      const HandoverCardCipher& cipher) {
  std::string_view title = unicode::trim_white_space(recipient_title);
  if (title.empty()) title = handover_default_title;
  // The title is free text going into HTML; the payload holds only a number and base64 texts, so
  // it is inserted as it is.
  const std::string escaped_title = html_escape(title);

  std::string payload;
  json::Writer writer(payload);
  writer.begin_object();
  writer.key("iter");
  writer.unsigned_integer(handover_pbkdf2_iterations);
  writer.key("salt");
  writer.string(cipher.salt);
  writer.key("iv");
  writer.string(cipher.iv);
  writer.key("ct");
  writer.string(cipher.ct);
  writer.end_object();

  std::string page;
  // The two names must match the placeholders in the template.
  fill_page_template(page, page_templates::handover_card_page,
                     {{"TITLE", escaped_title}, {"PAYLOAD", payload}});
  return page;
}

// Nothing partial is returned: an empty item list, a failed PIN draw or a failed sealing each end
// in a display text.
Expected<HandoverCard, std::string> build_handover_card(
    std::string_view recipient_title, const std::vector<FullVaultItem>& items,
    std::optional<std::string_view> custom_pin) {
  if (items.empty()) return unexpected(std::string(handover_no_items_text));
  auto pin = choose_handover_pin(custom_pin);
  if (!pin) return unexpected(crypto_error_display(pin.error()));
  std::vector<HandoverCardEntry> entries;
  entries.reserve(items.size());
  for (const FullVaultItem& item : items) entries.push_back(build_handover_card_entry(item));
  const SecretText payload = handover_card_payload_json(entries);
  auto cipher = seal_handover_payload(pin->view(), payload.view());
  if (!cipher) return unexpected(crypto_error_display(cipher.error()));
  // The PIN is moved out only here, after sealing has read it through a view.
  return HandoverCard{render_handover_card_page(recipient_title, *cipher), std::move(*pin)};
}

}  // namespace korvala
