#include "app/local/live_channel.h"

#include "shared/model/json_reader.h"
#include "shared/model/rows.h"

#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <exception>

namespace ostrel {
namespace {

const QString kNewComment = QStringLiteral("new_comment");
const QString kProjectParticipant = QStringLiteral("project_participant");
const QString kEditTask = QStringLiteral("edit_task");
// The title of an event about no known task.
const QString kDefaultTitle = QStringLiteral("ostrel");

// Sets the project key, link and title from the task named by `taskId`.
void describeTask(LiveEvent &event, const Replica &replica, const std::optional<QString> &taskId) {
  const std::optional<TaskRow> task = taskId ? replica.task(*taskId) : std::nullopt;
  if (!task)
    return;
  const std::optional<ProjectRow> project = replica.project(task->projectId);
  if (project)
    event.data.project_key = project->key;
  if (!project || !task->projectOrder) {
    event.title = task->title;
    return;
  }
  const QString key = project->key + QLatin1Char('-') + QString::number(*task->projectOrder);
  event.data.link = QLatin1Char('/') + key;
  event.title = task->title.isEmpty() ? key : key + QStringLiteral(": ") + task->title;
}

} // namespace

LiveEvent opToEvent(const ReplicaChange &change, const Replica &replica) {
  const Op &op = change.op;
  const JsonReader payload(op.payload, QStringLiteral("the payload of ") + op.toString());
  LiveEvent event;
  event.title = kDefaultTitle;
  event.stampMs = op.hlcMs;

  if (op.opType == QLatin1String(OpType::upsertComment) ||
      op.opType == QLatin1String(OpType::deleteComment)) {
    event.data.type = kNewComment;
    event.data.task_id = payload.optionalText("task_id");
    event.data.performer_id = payload.optionalText("author_id");
    if (op.opType == QLatin1String(OpType::upsertComment))
      event.body = payload.optionalText("message");
    describeTask(event, replica, event.data.task_id);
    return event;
  }
  if (op.opType == QLatin1String(OpType::setProjectMember)) {
    event.data.type = kProjectParticipant;
    if (const std::optional<QString> projectId = payload.optionalText("project_id"))
      if (const std::optional<ProjectRow> project = replica.project(*projectId))
        event.data.project_key = project->key;
    return event;
  }
  event.data.type = kEditTask;
  const QString taskId = taskReadTaskId(op.entityId);
  event.data.task_id = taskId;
  describeTask(event, replica, taskId);
  return event;
}

LiveSubscription liveEvents(Replica *replica, std::function<void(const LiveEvent &)> onEvent,
                            std::function<void()> onEnd) {
  auto receiver = std::make_unique<QObject>();
  QObject *const target = receiver.get();
  if (!replica || !replica->isOpen()) {
    if (onEnd)
      QTimer::singleShot(0, target, std::move(onEnd));
    return LiveSubscription(std::move(receiver));
  }
  // Mapped at once, while the rows are as the change left them and the replica is surely open;
  // only the delivery waits for a later turn.
  QObject::connect(
      replica, &Replica::changesApplied, target,
      [replica, target, onEvent = std::move(onEvent)](const ReplicaChanges &changes) {
        std::vector<LiveEvent> events;
        events.reserve(changes.ops().size());
        for (const Op &op : changes.ops()) {
          try {
            events.push_back(opToEvent(ReplicaChange{op}, *replica));
          } catch (const std::exception &failure) {
            // The writer of the change must not fail because a listener could not describe it.
            qWarning().noquote() << QStringLiteral("live channel: cannot describe ") + op.toString() +
                                        QStringLiteral(": ") + QString::fromUtf8(failure.what());
          }
        }
        if (events.empty())
          return;
        // One delivery per write; the listener still gets one event per operation, in order.
        QMetaObject::invokeMethod(
            target,
            [onEvent, guard = QPointer<QObject>(target), events = std::move(events)] {
              // A listener that ends its subscription gets none of the rest.
              for (const LiveEvent &event : events) {
                if (!guard)
                  return;
                onEvent(event);
              }
            },
            Qt::QueuedConnection);
      },
      Qt::DirectConnection);
  if (onEnd)
    QObject::connect(replica, &Replica::closed, target, std::move(onEnd), Qt::QueuedConnection);
  return LiveSubscription(std::move(receiver));
}

} // namespace ostrel
