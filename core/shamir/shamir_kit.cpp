// The printable recovery kit: one certificate per share inside the kit page template.
#include <filesystem>
#include <string>

#include "../tools/page_templates.h"
#include "korvala/shamir/shamir.h"
#include "korvala/tools/html_text.h"

namespace korvala {

namespace {

// Used both when the caller passes no path and when the path has no file name part.
constexpr std::string_view fallback_vault_name = "Personal.krvault";

// Keeps just the last path component, so "/home/a/Work.krvault" gives "Work.krvault" and
// "/home/a/" gives the fallback. The result is raw text, and generate_shamir_kit escapes it before
// it reaches any markup.
std::string vault_file_name(std::optional<std::string_view> vault_path) {
  if (!vault_path) return std::string(fallback_vault_name);
  const std::string name = std::filesystem::path(*vault_path).filename().string();
  return name.empty() ? std::string(fallback_vault_name) : name;
}

}  // namespace

// The name goes into the markup as it stands, in the heading and in the vault file line, so the
// caller must pass it already escaped. The three numbers are plain decimal digits and need no
// escaping.
SecretText render_shamir_share_sheet(std::string_view escaped_vault_name,
                                     const ShamirShare& share) {
  const std::string n = std::to_string(share.index);
  const std::string k = std::to_string(share.threshold);
  const std::string t = std::to_string(share.total);
  SecretText token = encode_share_token(share);
  SecretText sheet;
  // With index 1, total 3 and threshold 2 the tag reads "SHARE 1 OF 3 (THRESHOLD 2/3)".
  sheet.append(
      "<section class=\"sheet\">\n<div class=\"tag\">KORVALA SHAMIR DIGITAL WILL \xC2\xB7 SHARE ");
  sheet.append(n);
  sheet.append(" OF ");
  sheet.append(t);
  sheet.append(" (THRESHOLD ");
  sheet.append(k);
  sheet.append("/");
  sheet.append(t);
  sheet.append(")</div>\n<h2>");
  sheet.append(escaped_vault_name);
  // The space after the escapes matters: without it the E of "Emergency" would be read as a
  // further hex digit of \x94.
  sheet.append(" \xE2\x80\x94 Emergency Recovery Certificate #");
  sheet.append(n);
  sheet.append("</h2>\n<p>Any <strong>");
  sheet.append(k);
  sheet.append(" of ");
  sheet.append(t);
  sheet.append(
      "</strong> certificates reconstruct your Vault Master Key offline via GF(256) Lagrange "
      "interpolation. A single certificate mathematically reveals <strong>0 bits</strong> of "
      "information.</p>\n<div class=\"token\">");
  append_html_escaped(sheet, token.view());
  sheet.append(
      "</div>\n<div class=\"holder\"><span>Custodian / Holder: "
      "____________________________</span><span>Vault File (.krvault): ");
  sheet.append(escaped_vault_name);
  sheet.append("</span></div>\n</section>\n");
  return sheet;
}

Expected<ShamirKit, CryptoError> generate_shamir_kit(ByteView master_key,
                                                     std::optional<std::string_view> vault_path) {
  KORVALA_TRY(shares, shamir_split(master_key));
  // Escaped once, before the loop, because every sheet inserts the same name verbatim.
  const std::string escaped_name = html_escape(vault_file_name(vault_path));
  ShamirKit kit;
  SecretText sheets;
  for (const ShamirShare& share : shares) {
    // Tokens and sheets are built in the same pass, so entry 0 of shareTokens is the token printed
    // on certificate #1.
    kit.shareTokens.push_back(encode_share_token(share));
    sheets.append(render_shamir_share_sheet(escaped_name, share).view());
  }
  fill_page_template(kit.printableHtml, page_templates::shamir_kit_page,
                     {{"SHEETS", sheets.view()}});
  return kit;
}

}  // namespace korvala
