#pragma once

#include "app/live/comment_banners.h"

namespace ostrel {

class AppOverlay;
class Navigator;
class SyncService;

// Comment banners drawn by the app's overlay.
class OverlayBannerSink final : public BannerSink {
public:
  explicit OverlayBannerSink(AppOverlay &overlay) : m_overlay(overlay) {}
  int showBanner(const QString &title, const QString &text, std::function<void()> onTap,
                 std::chrono::milliseconds displayTime) override;

private:
  AppOverlay &m_overlay;
};

// A banner tap over a navigator, the sync service and local mode, which outlive the tap.
NotificationTapParts notificationTapParts(Navigator &navigator, SyncService &sync, LocalMode &localMode);

// The app's banners, set up once per process (later calls do nothing): the live socket's
// lifecycle listener, and banners in the app's overlay for the replica open now and every one
// opened later. They need no screen: a tap leads through `navigator`, which outlives the app's
// windows.
void setupNotificationTap(Navigator &navigator);

} // namespace ostrel
