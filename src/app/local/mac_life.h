#pragma once

#include "platform/app_channel.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace ostrel {

// The app's start at login, switched by the native side over the app channel.
class MacLife {
public:
  // `channel` must outlive it.
  explicit MacLife(AppChannel &channel) : m_channel(channel) {}

  // Over the app's channel.
  static MacLife &instance();

  // Switches the start at login; the channel's failure reaches the caller.
  QCoro::Task<> loginItemSet(bool enabled);
  // Whether the app starts at login; none when the native side cannot tell
  // (always on this host, so the settings hide the switch).
  QCoro::Task<std::optional<bool>> loginItemStatus();

private:
  AppChannel &m_channel;
};

} // namespace ostrel
