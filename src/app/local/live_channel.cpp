#include "app/local/live_channel.h"

#include "shared/model/json_reader.h"
#include "shared/model/rows.h"

#include <QDebug>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <exception>
#include <span>
#include <string_view>

namespace ostrel {
namespace {

const QString kNewComment = QStringLiteral("new_comment");
const QString kProjectParticipant = QStringLiteral("project_participant");
const QString kEditTask = QStringLiteral("edit_task");
// The title of an event about no known task.
const QString kDefaultTitle = QStringLiteral("ostrel");

// An event as its operation alone tells it, with what it still needs of the replica.
struct Draft {
  LiveEvent event;
  // The task whose heading gives the project key, link and title.
  std::optional<QString> taskId;
  // The project whose key a role's event carries.
  std::optional<QString> projectId;
};

// Throws when the payload cannot be read.
Draft draftOf(const Op &op) {
  const JsonReader payload(op.payload, QStringLiteral("the payload of ") + op.toString());
  Draft draft;
  LiveEvent &event = draft.event;
  event.title = kDefaultTitle;
  event.stampMs = op.hlcMs;

  if (op.opType == QLatin1String(OpType::upsertComment) ||
      op.opType == QLatin1String(OpType::deleteComment)) {
    event.data.type = kNewComment;
    event.data.task_id = payload.optionalText("task_id");
    event.data.performer_id = payload.optionalText("author_id");
    if (op.opType == QLatin1String(OpType::upsertComment))
      event.body = payload.optionalText("message");
    draft.taskId = event.data.task_id;
    return draft;
  }
  if (op.opType == QLatin1String(OpType::setProjectMember)) {
    event.data.type = kProjectParticipant;
    draft.projectId = payload.optionalText("project_id");
    return draft;
  }
  event.data.type = kEditTask;
  event.data.task_id = taskReadTaskId(op.entityId);
  draft.taskId = event.data.task_id;
  return draft;
}

// What an event tells of its task: its number and title, and its project's key when the project
// is in the replica.
struct TaskHeading {
  std::optional<qint64> number;
  QString title;
  std::optional<QString> projectKey;
};

// Deleted tasks and projects are described too.
constexpr std::string_view taskHeadingsSql =
    "SELECT t.id, t.project_order, t.title, p.key FROM task t LEFT JOIN project p ON p.id = t.project_id"
    " WHERE t.id IN (SELECT value FROM json_each(?1))";
constexpr std::string_view projectKeysSql =
    "SELECT id, key FROM project WHERE id IN (SELECT value FROM json_each(?1))";

// What the drafts of one write need of the replica, read in one statement each whatever their
// number.
struct Lookups {
  QHash<QString, TaskHeading> tasks;
  QHash<QString, QString> projectKeys;
};

Lookups lookupsOf(std::span<const Draft> drafts, const Replica &replica) {
  QSet<QString> taskIds;
  QSet<QString> projectIds;
  for (const Draft &draft : drafts) {
    if (draft.taskId)
      taskIds.insert(*draft.taskId);
    if (draft.projectId)
      projectIds.insert(*draft.projectId);
  }
  Lookups lookups;
  if (!taskIds.isEmpty()) {
    SqliteStatement select = replica.db().prepare(taskHeadingsSql);
    select.bind(1, jsonTextArray(taskIds.values()));
    while (select.step()) {
      TaskHeading &heading = lookups.tasks[select.columnText(0)];
      if (!select.isNull(1))
        heading.number = select.columnInt64(1);
      heading.title = select.columnText(2);
      if (!select.isNull(3))
        heading.projectKey = select.columnText(3);
    }
  }
  if (!projectIds.isEmpty()) {
    SqliteStatement select = replica.db().prepare(projectKeysSql);
    select.bind(1, jsonTextArray(projectIds.values()));
    while (select.step())
      lookups.projectKeys.insert(select.columnText(0), select.columnText(1));
  }
  return lookups;
}

LiveEvent described(Draft draft, const Lookups &lookups) {
  LiveEvent &event = draft.event;
  if (draft.projectId) {
    if (const auto key = lookups.projectKeys.constFind(*draft.projectId); key != lookups.projectKeys.cend())
      event.data.project_key = *key;
  }
  const auto task = draft.taskId ? lookups.tasks.constFind(*draft.taskId) : lookups.tasks.cend();
  if (task == lookups.tasks.cend())
    return std::move(event);
  event.data.project_key = task->projectKey;
  if (!task->projectKey || !task->number) {
    event.title = task->title;
    return std::move(event);
  }
  const QString key = *task->projectKey + QLatin1Char('-') + QString::number(*task->number);
  event.data.link = QLatin1Char('/') + key;
  event.title = task->title.isEmpty() ? key : key + QStringLiteral(": ") + task->title;
  return std::move(event);
}

// The events of one write, in the order of its operations; an operation that cannot be described
// is left out with a warning, since the writer must not fail for a listener.
std::vector<LiveEvent> eventsOf(const std::vector<Op> &ops, const Replica &replica) {
  std::vector<Draft> drafts;
  drafts.reserve(ops.size());
  for (const Op &op : ops) {
    try {
      drafts.push_back(draftOf(op));
    } catch (const std::exception &failure) {
      qWarning().noquote() << QStringLiteral("live channel: cannot describe ") + op.toString() +
                                  QStringLiteral(": ") + QString::fromUtf8(failure.what());
    }
  }
  std::vector<LiveEvent> events;
  if (drafts.empty())
    return events;
  const Lookups lookups = lookupsOf(drafts, replica);
  events.reserve(drafts.size());
  for (Draft &draft : drafts)
    events.push_back(described(std::move(draft), lookups));
  return events;
}

using SharedEvents = std::shared_ptr<const std::vector<LiveEvent>>;

// One subscription's end of the channel: what is delivered to it is queued to this object.
class LiveReceiver : public QObject {
public:
  explicit LiveReceiver(std::function<void(const LiveEvent &)> onEvent) : m_onEvent(std::move(onEvent)) {}

  // Queues the events of one write, delivered in a later turn one by one.
  void post(SharedEvents events) {
    QMetaObject::invokeMethod(
        this,
        [guard = QPointer<LiveReceiver>(this), events = std::move(events)] {
          // A listener that ends its subscription gets none of the rest.
          for (const LiveEvent &event : *events) {
            if (!guard)
              return;
            guard->m_onEvent(event);
          }
        },
        Qt::QueuedConnection);
  }

private:
  std::function<void(const LiveEvent &)> m_onEvent;
};

// The live channel of one replica: it describes each write once, while the rows are as the write
// left them, and shares the events among all the subscriptions open at that moment.
class LiveFeed : public QObject {
  Q_OBJECT

public:
  // The replica's feed, made at its first subscription; it goes with the replica.
  static LiveFeed &of(Replica &replica) {
    if (auto *feed = replica.findChild<LiveFeed *>(QString(), Qt::FindDirectChildrenOnly))
      return *feed;
    return *new LiveFeed(replica);
  }

  void add(LiveReceiver *receiver) {
    prune();
    if (!m_changes)
      m_changes =
          connect(m_replica, &Replica::changesApplied, this, &LiveFeed::onChanges, Qt::DirectConnection);
    m_receivers.emplace_back(receiver);
  }

private:
  explicit LiveFeed(Replica &replica) : QObject(&replica), m_replica(&replica) {}

  void prune() {
    std::erase_if(m_receivers, [](const QPointer<LiveReceiver> &receiver) { return !receiver; });
  }

  void onChanges(const ReplicaChanges &changes) {
    prune();
    if (m_receivers.empty()) {
      // Nobody listens: the replica need not tell this feed of its writes any more.
      disconnect(m_changes);
      return;
    }
    auto events = std::make_shared<const std::vector<LiveEvent>>(eventsOf(changes.ops(), *m_replica));
    if (events->empty())
      return;
    for (const QPointer<LiveReceiver> &receiver : m_receivers)
      receiver->post(events);
  }

  Replica *m_replica;
  QMetaObject::Connection m_changes;
  std::vector<QPointer<LiveReceiver>> m_receivers;
};

} // namespace

LiveEvent opToEvent(const ReplicaChange &change, const Replica &replica) {
  Draft draft = draftOf(change.op);
  const Lookups lookups = lookupsOf(std::span<const Draft>(&draft, 1), replica);
  return described(std::move(draft), lookups);
}

LiveSubscription liveEvents(Replica *replica, std::function<void(const LiveEvent &)> onEvent,
                            std::function<void()> onEnd) {
  auto receiver = std::make_unique<LiveReceiver>(std::move(onEvent));
  QObject *const target = receiver.get();
  if (!replica || !replica->isOpen()) {
    if (onEnd)
      QTimer::singleShot(0, target, std::move(onEnd));
    return LiveSubscription(std::move(receiver));
  }
  LiveFeed::of(*replica).add(receiver.get());
  if (onEnd)
    QObject::connect(replica, &Replica::closed, target, std::move(onEnd), Qt::QueuedConnection);
  return LiveSubscription(std::move(receiver));
}

} // namespace ostrel

#include "live_channel.moc"
