// The page side's one object on the web channel: command calls in, answers and events out.
#pragma once

#include <QObject>
#include <QString>

namespace korvala::desktop {

class Dispatcher;

class WebHost : public QObject {
  Q_OBJECT

 public:
  WebHost(Dispatcher& dispatcher, QObject* parent);

  Q_INVOKABLE void invoke(const QString& callId, const QString& command, const QString& argsJson);

 signals:
  void answered(const QString& callId, bool ok, const QString& payload);
  void eventEmitted(const QString& name, const QString& payload);

 private:
  Dispatcher& dispatcher_;
};

}  // namespace korvala::desktop
