#pragma once

// The board's account over a temporary replica, with the task dialogs' holders made over it as
// the board makes them, and the live events, clipboard and changed callbacks recorded.

#include "app/page/board/board_fixture.h"
#include "app/page/task/new_task_holder.h"
#include "app/page/task/view_task_holder.h"

#include <QFile>

namespace ostrel::test {

// The pick sheet's pickers, answering what the test says and recording what was asked.
class ScriptedPicker : public AttachmentPicker {
public:
  QList<PickedFile> images;
  std::optional<QList<PickedFile>> files;
  QStringList asked;

  QCoro::Task<QList<PickedFile>> pickImages() override {
    asked << QStringLiteral("gallery");
    co_return QList<PickedFile>(images);
  }
  QCoro::Task<std::optional<QList<PickedFile>>> pickFiles() override {
    asked << QStringLiteral("files");
    co_return std::optional<QList<PickedFile>>(files);
  }
};

class TaskDialogFixture : public BoardFixture {
protected:
  // The task as the board hands it to the view.
  std::shared_ptr<const TaskView> taskView(const QString &id, const QString &key = QStringLiteral("ABC")) {
    const BoardState board =
        runTask(localMode.api()->getBoardByKey(QString(key), std::nullopt, std::nullopt));
    return std::dynamic_pointer_cast<const TaskView>(board.getTask(id));
  }

  ViewTaskParts viewParts(bool local = true) {
    return ViewTaskParts{
        .local = [this, local] { return local ? localMode.api() : nullptr; },
        .replica = [this, local]() -> const Replica * { return local ? localMode.replica() : nullptr; },
        .api = [this]() -> OstrelApi & { return api; },
        .feedback = feedback,
        .subscribeMessages =
            [this](QStringList types, std::function<void(const NotificationMessageData &)> listener) {
              viewEventTypes = types;
              viewEvents = std::move(listener);
              return MessageSubscription();
            },
        .copyToClipboard = [this](const QString &text) { clipboard << text; },
        .openAttachment = nullptr,
        .publicWebAddress = QStringLiteral("https://web.example"),
    };
  }

  std::unique_ptr<ViewTaskHolder> view(std::shared_ptr<const TaskView> task, bool local = true,
                                       std::optional<QString> commentId = std::nullopt,
                                       std::optional<OstrelUser> performer = std::nullopt) {
    ViewTaskHost host{
        .projectKey = QStringLiteral("ABC"),
        .task = std::move(task),
        .viewer = OstrelUser{.id = kSeedOwnerId, .email = kBoardOwnerEmail},
        .performer = std::move(performer),
        .commentId = std::move(commentId),
        .edit = [this](const TaskData &data) { edited << data.title; },
        .archive = [this]() -> QCoro::Task<> { return record(QStringLiteral("archive")); },
        .bringBack = [this]() -> QCoro::Task<> { return record(QStringLiteral("bring back")); },
        .decline = [this]() -> QCoro::Task<> { return record(QStringLiteral("decline")); },
        .changed = [this]() -> QCoro::Task<> { return record(QStringLiteral("changed")); },
        .link = [this](const QString &link) { hostCalls << QStringLiteral("link ") + link; },
        .currentCard = [this] { return currentCard; },
    };
    return std::make_unique<ViewTaskHolder>(viewParts(local), std::move(host));
  }

  QCoro::Task<> record(QString call) {
    hostCalls << call;
    co_return;
  }

  // A file the user could pick, in the test's folder.
  PickedFile pickedFile(const QString &name, const QByteArray &bytes = "attached bytes") {
    const QString path = dir.path() + u'/' + name;
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return PickedFile{name, path};
  }

  // A comment another device wrote just now: newer than the account's unread epoch, so unread.
  void freshComment(const QString &id, const QString &taskId, const QString &message) {
    ProjectsSeed(*localMode.replica(), QDateTime::currentMSecsSinceEpoch() + ++freshComments * 1000)
        .comment(id, taskId, message);
  }

  int opCount(const char *type) const { return int(ownOps().count(QLatin1String(type))); }

  QStringList viewEventTypes;
  std::function<void(const NotificationMessageData &)> viewEvents;
  QStringList clipboard;
  QStringList hostCalls;
  QStringList edited;
  std::shared_ptr<const TaskView> currentCard;
  int freshComments = 0;
};

} // namespace ostrel::test
