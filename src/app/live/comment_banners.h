#pragma once

#include "app/local/live_channel.h"
#include "platform/clock.h"
#include "shared/notification.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

class LocalMode;
class OpenThreads;

// How long a comment banner shows unless closed, swiped away or tapped.
inline constexpr std::chrono::milliseconds kCommentBannerTime{10'000};

// Where banners are drawn: the app's overlay, or a test's recorder.
class BannerSink {
public:
  virtual ~BannerSink() = default;
  // Shows a banner over the older ones for `displayTime`; a tap calls `onTap` and dismisses it.
  virtual int showBanner(const QString &title, const QString &text, std::function<void()> onTap,
                         std::chrono::milliseconds displayTime) = 0;
};

// What the banners work with; every reference outlives them.
struct CommentBannerParts {
  LocalMode &localMode;
  const OpenThreads &openThreads;
  BannerSink &sink;
  // Called with the event's data when its banner is tapped.
  std::function<void(const NotificationMessageData &)> onTap;
  const Clock *clock = &Clock::system();
  std::chrono::milliseconds displayTime = kCommentBannerTime;
};

// New comments of other members that reach the open replica, as banners. The listener follows
// the replica that is open now: after a new sign-in or a reset it moves to the new one.
class CommentBanners : public QObject {
  Q_OBJECT

public:
  explicit CommentBanners(CommentBannerParts parts, QObject *parent = nullptr);

  // Listens from now on and takes the epoch; a second call does nothing.
  void start();

  // Whether the event makes a banner; the first rule that applies drops it: a first fill in
  // progress, a time before the epoch, "edit_comment", a blank body, a bot's progress comment
  // or context card, a thread open on screen, another type than "new_comment", the owner's own
  // comment.
  bool admits(const LiveEvent &event);
  // The wall-clock time taken at the start (or at the first read before it).
  qint64 epochMs();

private:
  // Binds the listener to the replica open now, unless it listens to it already.
  void follow();
  QCoro::Task<> handle(LiveEvent event);

  CommentBannerParts m_parts;
  bool m_started = false;
  std::optional<qint64> m_epochMs;
  const void *m_boundReplica = nullptr;
  bool m_boundEnded = true;
  LiveSubscription m_events;
};

// What a tap on a banner works with.
struct NotificationTapParts {
  // Closes dialogs and pushed screens: the app goes to "/".
  std::function<void()> popUntilProjects;
  // The sync's wait for a deep link's target with that readiness test.
  std::function<QCoro::Task<>(std::function<bool()> ready)> awaitDeepLinkSync;
  // Whether the replica holds what the link points to.
  std::function<bool(const QString &link)> targetReady;
  std::function<void(const QString &link)> navigate;
};

// Goes home, waits for the link's target to arrive, then navigates to it while `context` still
// exists. An empty link stops after going home.
QCoro::Task<> onNotificationTap(NotificationTapParts parts, QPointer<QObject> context,
                                NotificationMessageData data);

} // namespace ostrel
