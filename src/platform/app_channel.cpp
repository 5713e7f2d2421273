/*
 * Answers method calls without a native side: the host channel fails each one, while the fake logs
 * it and then fails or replies.
 */
#include "platform/app_channel.h"

namespace ostrel {

AppChannel &AppChannel::instance() {
  static HostAppChannel channel;
  return channel;
}

QCoro::Task<QVariant> HostAppChannel::invoke(QString method, QVariant argument) {
  Q_UNUSED(argument);
  // The co_return below makes this a coroutine, so the error waits in the task and is thrown at
  // the caller's co_await.
  throw AppChannelError(QStringLiteral("ostrel.app: no native side answers \"%1\"").arg(method));
  co_return QVariant();
}

QCoro::Task<QVariant> FakeAppChannel::invoke(QString method, QVariant argument) {
  // Logged before the failure check, so calls() also holds refused calls.
  m_calls.append({method, argument});
  if (m_failing)
    throw AppChannelError(QStringLiteral("ostrel.app: \"%1\" refused").arg(method));
  if (method == QStringLiteral("loginItemStatus") && m_loginItemStatus)
    co_return QVariant(*m_loginItemStatus);
  co_return QVariant();
}

QList<FakeAppChannel::Call> FakeAppChannel::callsOf(const QString &method) const {
  QList<Call> found;
  for (const Call &call : m_calls)
    if (call.method == method)
      found.append(call);
  return found;
}

} // namespace ostrel
