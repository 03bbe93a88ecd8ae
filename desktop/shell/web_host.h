// The page side's one object on the web channel: command calls in, answers and events out.
#pragma once

#include <QObject>
#include <QString>

namespace korvala::desktop {

class Dispatcher;
class AnswerPickup;

class WebHost : public QObject {
  Q_OBJECT

 public:
  // With a pick-up, a large answer is announced by answerWaiting and fetched by the page.
  WebHost(Dispatcher& dispatcher, QObject* parent, AnswerPickup* pickup = nullptr);

  Q_INVOKABLE void invoke(const QString& callId, const QString& command, const QString& argsJson);

 signals:
  void answered(const QString& callId, bool ok, const QString& payload);
  void answerWaiting(const QString& callId, const QString& path);
  void eventEmitted(const QString& name, const QString& payload);

 private:
  Dispatcher& dispatcher_;
  AnswerPickup* pickup_;
};

}  // namespace korvala::desktop
