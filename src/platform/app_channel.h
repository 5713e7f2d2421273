#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <stdexcept>

namespace ostrel {

// A call over the app channel failed; the message names the method.
class AppChannelError : public std::runtime_error {
public:
  explicit AppChannelError(const QString &message)
      : std::runtime_error(message.toStdString()), m_message(message) {}
  const QString &message() const noexcept { return m_message; }

private:
  QString m_message;
};

// The "ostrel.app" method channel to the native side of the app: badge,
// notifications and the start at login.
class AppChannel {
public:
  virtual ~AppChannel() = default;

  // Waits for the native side's answer to `method`; fails with AppChannelError.
  virtual QCoro::Task<QVariant> invoke(QString method, QVariant argument = {}) = 0;

  // The app's channel.
  static AppChannel &instance();
};

// The channel of this host: no native side answers it, so every call fails.
class HostAppChannel final : public AppChannel {
public:
  QCoro::Task<QVariant> invoke(QString method, QVariant argument = {}) override;
};

// A channel for tests: records every call and fails or accepts it; it answers
// "loginItemStatus" with the status it is given.
class FakeAppChannel final : public AppChannel {
public:
  struct Call {
    QString method;
    QVariant argument;
  };

  QCoro::Task<QVariant> invoke(QString method, QVariant argument = {}) override;

  void setFailing(bool failing) { m_failing = failing; }
  void setLoginItemStatus(std::optional<bool> status) { m_loginItemStatus = status; }
  const QList<Call> &calls() const { return m_calls; }
  // The calls of one method, in order.
  QList<Call> callsOf(const QString &method) const;

private:
  QList<Call> m_calls;
  bool m_failing = false;
  std::optional<bool> m_loginItemStatus;
};

} // namespace ostrel
