/*
 * Sends the start-at-login switch and its status query to the native side as named channel calls,
 * letting a failed switch throw but turning a failed query into no answer.
 */
#include "app/local/mac_life.h"

namespace ostrel {

MacLife &MacLife::instance() {
  static MacLife life(AppChannel::instance());
  return life;
}

QCoro::Task<> MacLife::loginItemSet(bool enabled) {
  QCoro::Task<QVariant> call = m_channel.invoke(QStringLiteral("loginItemSet"), QVariant(enabled));
  co_await call;
}

QCoro::Task<std::optional<bool>> MacLife::loginItemStatus() {
  try {
    QCoro::Task<QVariant> call = m_channel.invoke(QStringLiteral("loginItemStatus"));
    const QVariant status = co_await call;
    // A reply of another type also counts as unknown, not as false.
    if (status.typeId() == QMetaType::Bool)
      co_return status.toBool();
  } catch (const std::exception &) {
    // The native side cannot tell.
  }
  co_return std::nullopt;
}

} // namespace ostrel
