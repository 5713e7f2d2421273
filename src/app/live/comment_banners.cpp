#include "app/live/comment_banners.h"

#include "app/live/open_threads.h"
#include "app/local/local_mode.h"
#include "shared/mcp_tools.h"
#include "shared/utils/mentions.h"
#include "shared/utils/run_detached.h"

namespace ostrel {
namespace {

const QString kNewComment = QStringLiteral("new_comment");
const QString kEditComment = QStringLiteral("edit_comment");

} // namespace

CommentBanners::CommentBanners(CommentBannerParts parts, QObject *parent)
    : QObject(parent), m_parts(std::move(parts)) {}

void CommentBanners::start() {
  if (m_started)
    return;
  m_started = true;
  // Taken now rather than at the first event: that event happened before it was read, so a
  // lazily taken epoch would drop the first comment after start-up.
  epochMs();
  connect(&m_parts.localMode, &LocalMode::ownerReady, this, &CommentBanners::follow);
  follow();
}

void CommentBanners::follow() {
  Replica *const replica = m_parts.localMode.replica();
  if (replica == m_boundReplica && !m_boundEnded)
    return;
  m_boundReplica = replica;
  m_boundEnded = replica == nullptr;
  m_events = liveEvents(
      replica,
      [this](const LiveEvent &event) { runDetached(handle(event), QStringLiteral("comment banner")); },
      [this, replica] {
        if (m_boundReplica == replica)
          m_boundEnded = true;
      });
}

qint64 CommentBanners::epochMs() {
  if (!m_epochMs)
    m_epochMs = m_parts.clock->nowMs();
  return *m_epochMs;
}

bool CommentBanners::admits(const LiveEvent &event) {
  if (m_parts.localMode.bootstrapPending())
    return false;
  if (event.stampMs && *event.stampMs < epochMs())
    return false;
  if (event.data.type == kEditComment)
    return false;
  if (!event.body || event.body->trimmed().isEmpty())
    return false;
  if (isDraftPulseMessage(*event.body) || isContextCardMessage(*event.body))
    return false;
  if (event.data.task_id && m_parts.openThreads.contains(*event.data.task_id))
    return false;
  if (event.data.type != kNewComment)
    return false;
  const LocalOstrel *api = m_parts.localMode.api();
  return !(api && event.data.performer_id == api->actorId());
}

QCoro::Task<> CommentBanners::handle(LiveEvent event) {
  if (!admits(event))
    co_return;
  auto onTap = m_parts.onTap;
  // The banner shows plain text: a mention reads as the member's name, not as its link.
  m_parts.sink.showBanner(
      event.title, mentionLinksAsNames(event.body.value_or(QString())),
      [onTap, data = event.data] {
        if (onTap)
          onTap(data);
      },
      m_parts.displayTime);
}

QCoro::Task<> onNotificationTap(NotificationTapParts parts, QPointer<QObject> context,
                                NotificationMessageData data) {
  parts.popUntilProjects();
  const QString link = data.link.trimmed();
  if (link.isEmpty())
    co_return;
  auto targetReady = parts.targetReady;
  std::function<bool()> ready = [targetReady, link] { return targetReady(link); };
  // Started in a statement of its own: GCC 12 destroys temporaries of a co_await expression twice.
  QCoro::Task<> waiting = parts.awaitDeepLinkSync(std::move(ready));
  co_await std::move(waiting);
  if (!context)
    co_return;
  parts.navigate(link);
}

} // namespace ostrel
