// The auto-type sequences: their JSON names, their steps and running them.
#include "auto_type.h"

#include <optional>

namespace korvala::desktop {

namespace {

constexpr std::uint16_t kTab = 0x09;
constexpr std::uint16_t kReturn = 0x0D;

AutoTypeStep text_step(std::string_view text) {
  AutoTypeStep step;
  step.kind = AutoTypeStep::Kind::Text;
  step.text = SecretText(text);
  return step;
}

AutoTypeStep key_step(std::uint16_t key) {
  AutoTypeStep step;
  step.kind = AutoTypeStep::Kind::Key;
  step.key = key;
  return step;
}

AutoTypeStep pause_step(int milliseconds) {
  AutoTypeStep step;
  step.kind = AutoTypeStep::Kind::Pause;
  step.pause = std::chrono::milliseconds(milliseconds);
  return step;
}

}  // namespace

std::vector<AutoTypeStep> plan_auto_type(AutoTypeSequence sequence, bool press_enter,
                                         std::string_view user, std::string_view password,
                                         std::string_view code) {
  std::vector<AutoTypeStep> steps;
  auto enter_if_asked = [&] {
    if (!press_enter) return;
    steps.push_back(pause_step(35));
    steps.push_back(key_step(kReturn));
  };
  switch (sequence) {
    case AutoTypeSequence::UsernameAndPassword:
      if (!user.empty()) {
        steps.push_back(text_step(user));
        steps.push_back(pause_step(35));
        steps.push_back(key_step(kTab));
        steps.push_back(pause_step(45));
      }
      if (!password.empty()) steps.push_back(text_step(password));
      enter_if_asked();
      break;
    case AutoTypeSequence::UsernameThenEnter:
      steps.push_back(text_step(user));
      steps.push_back(pause_step(40));
      steps.push_back(key_step(kReturn));
      break;
    case AutoTypeSequence::PasswordThenEnter:
      steps.push_back(text_step(password));
      steps.push_back(pause_step(40));
      steps.push_back(key_step(kReturn));
      break;
    case AutoTypeSequence::UsernameOnly:
      steps.push_back(text_step(user));
      break;
    case AutoTypeSequence::PasswordOnly:
      steps.push_back(text_step(password));
      enter_if_asked();
      break;
    case AutoTypeSequence::TotpOnly:
      steps.push_back(text_step(code));
      enter_if_asked();
      break;
  }
  return steps;
}

Expected<void, std::string> run_auto_type_plan(const std::vector<AutoTypeStep>& steps,
                                               KeyboardInput& keyboard) {
  for (const AutoTypeStep& step : steps) {
    switch (step.kind) {
      case AutoTypeStep::Kind::Text:
        KORVALA_TRY_VOID(keyboard.type_unicode_text(step.text.view()));
        break;
      case AutoTypeStep::Kind::Key:
        KORVALA_TRY_VOID(keyboard.press_virtual_key(step.key));
        break;
      case AutoTypeStep::Kind::Pause:
        keyboard.pause(step.pause);
        break;
    }
  }
  return {};
}

}  // namespace korvala::desktop

namespace korvala::json {

Expected<void, JsonError> Codec<desktop::AutoTypeSequence>::read(Reader& reader,
                                                                 desktop::AutoTypeSequence& out) {
  const auto& names = desktop::auto_type_sequence_names;
  auto index_of = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::nullopt;
  };
  KORVALA_TRY(kind, reader.peek());
  std::optional<std::size_t> index;
  if (kind == ValueKind::String) {
    std::string name;
    KORVALA_TRY_VOID(reader.read_string(name));
    index = index_of(name);
    if (!index) return unexpected(reader.unknown_variant(name, names));
  } else if (kind == ValueKind::Object) {
    KORVALA_TRY_VOID(reader.begin_object());
    KORVALA_TRY(key, reader.next_key());
    if (!key) {
      return unexpected(
          reader.invalid_value("empty object", "a variant name or an object with one member"));
    }
    index = index_of(*key);
    if (!index) return unexpected(reader.unknown_variant(*key, names));
    KORVALA_TRY_VOID(reader.read_null("null (a unit variant)"));
    KORVALA_TRY(more, reader.next_key());
    if (more) {
      return unexpected(reader.invalid_value("object with more than one member",
                                             "a variant name or an object with one member"));
    }
  } else {
    return unexpected(reader.invalid_type(kind, "enum AutoTypeSequence"));
  }
  out = static_cast<desktop::AutoTypeSequence>(*index);
  return {};
}

void Codec<desktop::AutoTypeSequence>::write(Writer& writer,
                                             const desktop::AutoTypeSequence& value) {
  writer.string(desktop::auto_type_sequence_names[static_cast<std::size_t>(value)]);
}

}  // namespace korvala::json
