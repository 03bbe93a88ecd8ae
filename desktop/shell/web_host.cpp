// Turning web channel calls into dispatcher calls and answers back into signals.
#include "web_host.h"

#include <QByteArray>
#include <QPointer>

#include "../dispatcher.h"
#include "answer_pickup.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/json/value.h"

namespace korvala::desktop {

// Each page call is parsed and handed to the dispatcher together with a callback, and the result
// comes back as a signal with the same call id: answered with the JSON or error text, or
// answerWaiting with a path when a pick-up holds a large answer.
WebHost::WebHost(Dispatcher& dispatcher, QObject* parent, AnswerPickup* pickup)
    : QObject(parent), dispatcher_(dispatcher), pickup_(pickup) {}

void WebHost::invoke(const QString& callId, const QString& command, const QString& argsJson) {
  QByteArray utf8 = argsJson.toUtf8();
  auto parsed =
      json::parse_value(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  // The arguments may carry a password: the transient copy does not outlive the parse.
  wipe_bytes(utf8.data(), static_cast<std::size_t>(utf8.size()));
  // Text that does not parse is passed on as JSON null, so the command itself decides about
  // missing arguments.
  json::Value args = parsed ? std::move(parsed).value() : json::Value::null();

  // An answer that comes after the host is destroyed finds a null pointer and is dropped.
  QPointer<WebHost> self(this);
  QString id = callId;
  auto answer = [self, id](CommandResult result) {
    if (!self) return;
    if (result) {
      SecretText& json = result.value();
      if (self->pickup_ && json.size() >= kAnswerPickupThreshold) {
        if (auto path = self->pickup_->hold(std::move(json))) {
          emit self->answerWaiting(id, QString::fromStdString(*path));
          return;
        }
      }
      emit self->answered(id, true,
                          QString::fromUtf8(json.data(), static_cast<qsizetype>(json.size())));
    } else {
      emit self->answered(id, false, QString::fromStdString(result.error()));
    }
  };
  std::string name = command.toStdString();
  CommandCall call{name, std::move(args), answer};
  // False means that no handler took the name, so the page is answered from here.
  if (!dispatcher_.invoke_handler(std::move(call)))
    answer(unexpected(command_not_found_text(name)));
}

}  // namespace korvala::desktop
