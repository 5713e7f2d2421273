#pragma once

// The board's account over a temporary replica, with the task dialogs' holders made over it as
// the board makes them, and the live events, clipboard and changed callbacks recorded.

#include "app/page/board/board_fixture.h"
#include "app/page/task/new_task_holder.h"
#include "app/page/task/view_task_holder.h"

namespace ostrel::test {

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

  int opCount(const char *type) const { return int(ownOps().count(QLatin1String(type))); }

  QStringList viewEventTypes;
  std::function<void(const NotificationMessageData &)> viewEvents;
  QStringList clipboard;
  QStringList hostCalls;
  QStringList edited;
  std::shared_ptr<const TaskView> currentCard;
};

} // namespace ostrel::test
