// generate_credential_cmd: reads its five arguments and answers the core's generator.
#include "generator_command.h"

#include "korvala/json/writer.h"
#include "korvala/tools/credential_generator.h"

namespace korvala::desktop {

CommandResult generate_credential_cmd(std::string_view mode, std::uint64_t length,
                                      bool include_symbols, bool include_digits,
                                      bool include_uppercase) {
  auto credential =
      generate_credential(mode, length, include_symbols, include_digits, include_uppercase);
  if (!credential) return unexpected(crypto_error_display(credential.error()));
  SecretText out;
  json::Writer writer(out);
  write_generated_credential(writer, *credential);
  return CommandResult(out.view());
}

CommandResult generate_credential_cmd_entry(const CommandArgs& args, CommandContext&) {
  KORVALA_TRY(mode, args.text("mode"));
  KORVALA_TRY(length, args.unsigned_integer("length"));
  KORVALA_TRY(include_symbols, args.boolean("includeSymbols"));
  KORVALA_TRY(include_digits, args.boolean("includeDigits"));
  KORVALA_TRY(include_uppercase, args.boolean("includeUppercase"));
  return generate_credential_cmd(mode, length, include_symbols, include_digits, include_uppercase);
}

}  // namespace korvala::desktop
