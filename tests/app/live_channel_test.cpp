/*
 * Tests how replica operations become live events and how those reach subscribers. One test
 * converts operations directly, using the replica only to look up the task and project; the others
 * write to the replica and run the event queue by hand. An event is composed when the write
 * happens but handed over later, so tests write first, then call deliverQueuedEvents() and only
 * then look at what came. The end of the stream travels through the same queue, after the events
 * before it.
 */
#include "app/local/live_channel.h"

#include "shared/replica/replica_fixture.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace ostrel::test;

// Stands for an absent value in the table rows, so that it differs from an empty text, which shows
// as nothing between two bars.
const QString kNone = QStringLiteral("<none>");

QString orNone(const std::optional<QString> &text) {
  return text.value_or(kNone);
}

// The event's fields in one line, so that a table row reads as the expected event.
QString describe(const LiveEvent &event) {
  return QStringList{event.data.type,    orNone(event.data.task_id),      orNone(event.data.project_key),
                     orNone(event.body), orNone(event.data.performer_id), event.data.link,
                     event.title}
      .join(QLatin1Char('|'));
}

class LiveChannelTest : public ReplicaFixture {
protected:
  void SetUp() override {
    ReplicaFixture::SetUp();
    replica = openReplica();
    replica->appendOp(opOf(projectRow(QStringLiteral("P1"), QStringLiteral("ABC"), startMs, next()),
                           OpType::upsertProject, newUlid()));
    // The three tasks cover the ways a title is made: number and text give "ABC-7: Fix", a number
    // alone gives "ABC-8", and a task without a number shows just its text and has no link.
    appendTask(QStringLiteral("T1"), 7, QStringLiteral("Fix"));
    appendTask(QStringLiteral("T2"), 8, QString());
    appendTask(QStringLiteral("T3"), std::nullopt, QStringLiteral("Draft"));
    // Clears what these writes may have queued, so that a test sees only the events of its own
    // changes.
    deliverQueuedEvents();
  }

  // Each version is 1 ms later than the one before, starting at startMs + 1, so a later write to
  // the same row wins.
  HlcVersion next() { return {startMs + ++ticks, 0, localDevice}; }

  void appendTask(const QString &id, std::optional<qint64> number, const QString &title) {
    TaskRow task = taskRow(id, next(), title);
    task.projectOrder = number;
    replica->appendOp(opOf(task, OpType::upsertTask, newUlid()));
  }

  // Only builds the operation. A test either converts it directly or writes it to the replica
  // itself, and may name a task that doesn't exist.
  Op commentOp(const char *type, const QString &taskId, const QString &message, bool deleted = false) {
    CommentRow comment = commentRow(newUlid(), taskId, message, next());
    comment.deleted = deleted;
    return opOf(comment, type, newUlid());
  }

  Op projectMemberOp(const QString &projectId) {
    ProjectMemberRow role;
    role.projectId = projectId;
    role.memberId = QStringLiteral("M2");
    role.role = QStringLiteral("member");
    role.setVersion(next().stamp(), localDevice);
    return opOf(role, OpType::setProjectMember, newUlid());
  }

  // Takes the marker's id as it is, because a marker may be kept under the plain task id or under
  // the one from commentsReadId(); both have to lead back to the task.
  Op readMarkerOp(const QString &markerId) {
    TaskReadRow marker;
    marker.taskId = markerId;
    marker.setVersion(next().stamp(), localDevice);
    return opOf(marker, OpType::markTaskRead, newUlid());
  }

  Op deviceOp() {
    DeviceRow device;
    device.id = localDevice;
    device.platform = QStringLiteral("windows");
    device.setVersion(next().stamp(), localDevice);
    return opOf(device, OpType::setDevice, newUlid());
  }

  int ticks = 0;
  std::unique_ptr<Replica> replica;
};

TEST_F(LiveChannelTest, EachOperationTypeMapsToItsEvent) {
  const QString me = actor;
  // The operations are never applied; names, keys and numbers come from the rows of SetUp. A
  // deleted comment loses its body though the row still has "x", and an unknown task or project
  // leaves the key out and falls back to the title "ostrel". A device operation puts the device's
  // id where the task id goes.
  const struct {
    Op op;
    QString expected; // type|task id|project key|body|performer|link|title
  } cases[] = {
      {commentOp(OpType::upsertComment, QStringLiteral("T1"), QStringLiteral("привет")),
       "new_comment|T1|ABC|привет|" + me + "|/ABC-7|ABC-7: Fix"},
      {commentOp(OpType::deleteComment, QStringLiteral("T2"), QStringLiteral("x"), true),
       "new_comment|T2|ABC|<none>|" + me + "|/ABC-8|ABC-8"},
      {commentOp(OpType::upsertComment, QStringLiteral("T-gone"), QStringLiteral("hi")),
       "new_comment|T-gone|<none>|hi|" + me + "||ostrel"},
      {projectMemberOp(QStringLiteral("P1")), "project_participant|<none>|ABC|<none>|<none>||ostrel"},
      {projectMemberOp(QStringLiteral("P-gone")), "project_participant|<none>|<none>|<none>|<none>||ostrel"},
      {opOf(taskRow(QStringLiteral("T3"), next(), QStringLiteral("Draft")), OpType::upsertTask, newUlid()),
       "edit_task|T3|ABC|<none>|<none>||Draft"},
      {readMarkerOp(commentsReadId(QStringLiteral("T1"))),
       "edit_task|T1|ABC|<none>|<none>|/ABC-7|ABC-7: Fix"},
      {readMarkerOp(QStringLiteral("T2")), "edit_task|T2|ABC|<none>|<none>|/ABC-8|ABC-8"},
      {deviceOp(), "edit_task|" + localDevice + "|<none>|<none>|<none>||ostrel"},
  };
  for (const auto &c : cases) {
    const LiveEvent event = opToEvent(ReplicaChange{c.op}, *replica);
    EXPECT_EQ(describe(event), c.expected) << c.op.toString().toStdString();
    // The event carries the operation's own time and not the time of conversion; the banners
    // compare it with their epoch.
    EXPECT_EQ(event.stampMs, c.op.hlcMs);
  }
}

TEST_F(LiveChannelTest, DeliversChangesLaterAsTheyWereWhenMade) {
  QList<LiveEvent> events;
  int ends = 0;
  // The subscription lives as long as this object, so the result has to be kept even though
  // nothing else uses it.
  const LiveSubscription subscription = liveEvents(
      replica.get(), [&](const LiveEvent &event) { events << event; }, [&] { ++ends; });

  const Op comment = commentOp(OpType::upsertComment, QStringLiteral("T1"), QStringLiteral("готово"));
  replica->appendOp(comment);
  // Renames the task while the comment's event is still queued. The comment must keep the title
  // "ABC-7: Fix" from the moment it was written, and only the edit's own event may say "Renamed".
  appendTask(QStringLiteral("T1"), 7, QStringLiteral("Renamed"));
  EXPECT_TRUE(events.isEmpty()) << "delivered within the writer's call";

  deliverQueuedEvents();
  ASSERT_EQ(events.size(), 2);
  EXPECT_EQ(describe(events[0]), "new_comment|T1|ABC|готово|" + actor + "|/ABC-7|ABC-7: Fix");
  EXPECT_EQ(describe(events[1]), "edit_task|T1|ABC|<none>|<none>|/ABC-7|ABC-7: Renamed");

  // The change made just before the close still arrives, and the end comes after it.
  appendTask(QStringLiteral("T2"), 8, QStringLiteral("Last"));
  replica->close();
  // Closing calls no handler at once. If the end were reported here, it would overtake the event
  // for "Last" that is still in the queue.
  EXPECT_EQ(ends, 0);
  deliverQueuedEvents();
  ASSERT_EQ(events.size(), 3);
  EXPECT_EQ(events[2].title, QStringLiteral("ABC-8: Last"));
  EXPECT_EQ(ends, 1);
}

TEST_F(LiveChannelTest, SubscriptionsShareTheEventsOfOneWrite) {
  QList<LiveEvent> first;
  QList<LiveEvent> second;
  const LiveSubscription one = liveEvents(replica.get(), [&](const LiveEvent &event) { first << event; });
  const LiveSubscription two = liveEvents(replica.get(), [&](const LiveEvent &event) { second << event; });

  // One call with four operations gives four events in the same order, among them one for a task
  // that isn't there: it neither stops nor shifts the ones after it.
  replica->applyRemote({commentOp(OpType::upsertComment, QStringLiteral("T1"), QStringLiteral("раз")),
                        commentOp(OpType::upsertComment, QStringLiteral("T-gone"), QStringLiteral("два")),
                        projectMemberOp(QStringLiteral("P1")),
                        commentOp(OpType::upsertComment, QStringLiteral("T3"), QStringLiteral("три"))});
  deliverQueuedEvents();

  QStringList described;
  for (const LiveEvent &event : first)
    described << describe(event);
  EXPECT_EQ(described, (QStringList{"new_comment|T1|ABC|раз|" + actor + "|/ABC-7|ABC-7: Fix",
                                    "new_comment|T-gone|<none>|два|" + actor + "||ostrel",
                                    "project_participant|<none>|ABC|<none>|<none>||ostrel",
                                    "new_comment|T3|ABC|три|" + actor + "||Draft"}));
  EXPECT_EQ(second, first);
}

TEST_F(LiveChannelTest, WithoutAnOpenReplicaTheStreamOnlyEnds) {
  // Runs once with no replica and once with a closed one. Both must behave alike, so callers
  // needn't check before they subscribe.
  for (Replica *none : {static_cast<Replica *>(nullptr), replica.get()}) {
    if (none)
      replica->close();
    int events = 0;
    int ends = 0;
    const LiveSubscription subscription = liveEvents(
        none, [&](const LiveEvent &) { ++events; }, [&] { ++ends; });
    // Even with nothing to listen to, the end comes through the queue, after liveEvents() has
    // returned its subscription to the caller.
    EXPECT_EQ(ends, 0);
    deliverQueuedEvents();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(events, 0);
  }
}

TEST_F(LiveChannelTest, DroppedSubscriptionGetsNothingMore) {
  int events = 0;
  int ends = 0;
  LiveSubscription subscription = liveEvents(
      replica.get(), [&](const LiveEvent &) { ++events; }, [&] { ++ends; });
  appendTask(QStringLiteral("T1"), 7, QStringLiteral("Pending"));
  // Replaces the subscription while the event for "Pending" is still queued. Dropping it has to
  // cancel what is on its way too, as the handlers may refer to things that are gone by then.
  subscription = LiveSubscription();
  appendTask(QStringLiteral("T1"), 7, QStringLiteral("After"));
  replica->close();
  deliverQueuedEvents();
  EXPECT_EQ(events, 0);
  // The replica was closed after the drop, so the end of the stream isn't reported to this
  // subscriber either.
  EXPECT_EQ(ends, 0);
}

} // namespace
} // namespace ostrel
