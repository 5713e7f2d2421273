/*
 * Shows comment banners and leads a tap on one to its target. setupNotificationTap wires the
 * lifecycle listener, the sink and the banners once; each tap then builds its parts through
 * notificationTapParts and runs onNotificationTap detached. The application object has to exist
 * first, as it becomes the banners' parent and is handed to each tap.
 */
#include "app/live/notification_tap.h"

#include "app/kit/app_overlay.h"
#include "app/live/live_lifecycle.h"
#include "app/live/open_threads.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "app/nav/navigation.h"
#include "shared/utils/run_detached.h"

#include <QCoreApplication>

namespace ostrel {

int OverlayBannerSink::showBanner(const QString &title, const QString &text, std::function<void()> onTap,
                                  std::chrono::milliseconds displayTime) {
  return m_overlay.showBanner(title, text, std::move(onTap), displayTime);
}

NotificationTapParts notificationTapParts(Navigator &navigator, SyncService &sync, LocalMode &localMode) {
  // The parts hold references and look things up when called: targetReady asks for the replica
  // anew each time, so a replica opened during the wait is the one examined.
  return NotificationTapParts{
      .popUntilProjects = [&navigator] { navigator.popUntilProjects(); },
      .awaitDeepLinkSync =
          [&sync](std::function<bool()> ready) { return sync.awaitDeepLinkSync(std::move(ready)); },
      .targetReady =
          [&localMode](const QString &link) { return deepLinkTargetReady(localMode.replica(), link); },
      .navigate = [&navigator](const QString &link) { navigator.navigate(link); }};
}

void setupNotificationTap(Navigator &navigator) {
  static bool setUp = false;
  if (setUp)
    return;
  // Later calls return early, so the navigator of the first call is the one that taps use for the
  // rest of the process.
  setUp = true;
  manageLiveSocketByAppLifecycle();
  // Static, because the banners go on using the sink after this function returns.
  static OverlayBannerSink sink(AppOverlay::instance());
  // The application is the banners' context: it outlives every screen.
  QObject *const app = QCoreApplication::instance();
  auto *banners = new CommentBanners(
      CommentBannerParts{.localMode = LocalMode::instance(),
                         .openThreads = OpenThreads::instance(),
                         .sink = sink,
                         .onTap =
                             [&navigator, app](const NotificationMessageData &data) {
                               runDetached(
                                   onNotificationTap(notificationTapParts(navigator, SyncService::instance(),
                                                                          LocalMode::instance()),
                                                     app, data),
                                   QStringLiteral("banner tap"));
                             }},
      app);
  banners->start();
}

} // namespace ostrel
