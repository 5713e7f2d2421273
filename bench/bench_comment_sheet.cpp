// The comment sheet's first frame: a task with 500 comments (tiny: 50) opened offscreen, timed
// from the sheet's creation to its first drawn frame (its header, input and progress), beside
// the first frame of the task view the sheet opens from, for the same task. Prints both, their
// ratio with its target, the time to the first frame that shows the loaded rows (and, apart, the
// read of the thread's comments it waits for), and how many comment rows the sheet built.
#include "app/kit/app_overlay.h"
#include "app/live/live_messages.h"
#include "app/local/local_mode.h"
#include "app/main_window.h"
#include "app/page/comments/comment_list_holder.h"
#include "app/page/task/view_task_holder.h"
#include "platform/preferences.h"
#include "shared/local_ostrel.h"
#include "shared/replica/ops.h"
#include "shared/replica/ulid.h"
#include "shared/utils/public_web.h"

#include "app_window.h"
#include "bench_support.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <ctime>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ostrel {
namespace {

using bench::median;
using bench::tiny;
using bench::wallMs;

const QString kEmail = QStringLiteral("owner@example.com");
const QString kOwner = QStringLiteral("M-owner");
const QString kAnn = QStringLiteral("M-ann");
const QString kProject = QStringLiteral("P-abc");
const QString kTask = QStringLiteral("T-thread");

// A signed-in account whose task holds `comments` comments by two people.
struct Account {
  explicit Account(int comments) {
    if (!dir.isValid())
      throw std::runtime_error("no temporary folder");
    QCoro::waitFor(mode.openForBootstrap(kEmail));
    for (const auto &[id, name] :
         {std::pair{kOwner, QStringLiteral("Владелец")}, std::pair{kAnn, QStringLiteral("Анна")}}) {
      MemberRow member;
      member.id = id;
      member.kind = QStringLiteral("human");
      member.name = name;
      member.isOwner = id == kOwner;
      if (member.isOwner)
        member.email = kEmail;
      apply(member, OpType::setMember);
      ProjectMemberRow membership;
      membership.projectId = kProject;
      membership.memberId = id;
      membership.role = QStringLiteral("lead");
      apply(membership, OpType::setProjectMember);
    }
    ProjectRow project;
    project.id = kProject;
    project.key = QStringLiteral("ABC");
    project.name = QStringLiteral("Альфа");
    apply(project, OpType::upsertProject);
    TaskRow task;
    task.id = kTask;
    task.projectId = kProject;
    task.projectOrder = 1;
    task.status = QStringLiteral("open");
    task.authorId = kAnn;
    task.title = QStringLiteral("Обсуждаемая задача");
    task.description = QStringLiteral("Описание с **разметкой** и списком:\n- [ ] один\n- [ ] два");
    apply(task, OpType::upsertTask);
    for (int n = 0; n < comments; ++n) {
      CommentRow comment;
      comment.id = QStringLiteral("C-%1").arg(n, 5, 10, QLatin1Char('0'));
      comment.taskId = kTask;
      comment.authorId = n % 2 ? kOwner : kAnn;
      comment.message = QStringLiteral("Комментарий %1 с **жирным** текстом, `кодом` и [@Анна](x)").arg(n);
      comment.createdAt = stamp;
      apply(comment, OpType::upsertComment);
    }
    QCoro::waitFor(mode.completeBootstrap(kEmail));
    if (!mode.api())
      throw std::runtime_error("the account has no owner");
  }
  template <typename Row> void apply(Row row, const char *type) {
    row.setVersion({++stamp, 0}, QStringLiteral("0000000b"));
    mode.replica()->applyRemote({OpFromRow::toOp(row, QLatin1String(type), kOwner, newUlid())});
  }

  qint64 stamp = 1'700'000'000'000;
  QTemporaryDir dir;
  MemoryPreferences preferences;
  LocalMode mode{preferences, dir.path()};
};

class Screen {
public:
  Screen() {
    m_window = bench::showAppWindow(m_engine, QSize(600, 900));
    QObject::connect(m_window.get(), &QQuickWindow::frameSwapped, [this] { m_lastFrame = wallMs(); });
  }

  // The milliseconds from an item's creation to its first drawn frame, and to the first frame
  // drawn after it was ready.
  struct Frames {
    double first = 0;
    double ready = 0;
  };

  // Creates the item of `url` with `properties` and waits for the first frame after `ready`
  // holds; the rows built by then are counted when `rows` is given.
  // A sheet (`sheet`) is as tall as it asks to be, as its bottom sheet makes it; a page fills
  // the window.
  Frames open(const QUrl &url, const QVariantMap &properties, const std::function<bool()> &ready, bool sheet,
              QObject *owned = nullptr, int *rows = nullptr) {
    const double start = wallMs();
    QQmlComponent component(&m_engine, url);
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    auto *item = qobject_cast<QQuickItem *>(object.get());
    if (!item)
      throw std::runtime_error("no item: " + component.errorString().toStdString());
    if (owned)
      owned->setParent(item);
    item->setParentItem(m_window->contentItem());
    item->setWidth(m_window->width());
    if (!sheet)
      item->setHeight(m_window->height());
    double readyAt = 0;
    double firstFrame = 0;
    m_lastFrame = 0;
    m_window->update();
    while (readyAt == 0 || m_lastFrame <= readyAt) {
      if (firstFrame == 0 && m_lastFrame > 0)
        firstFrame = m_lastFrame;
      if (readyAt == 0 && ready())
        readyAt = wallMs();
      if (wallMs() - start > 60'000)
        throw std::runtime_error("not drawn within a minute");
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const Frames drawn{(firstFrame > 0 ? firstFrame : m_lastFrame) - start, m_lastFrame - start};
    if (rows) {
      // A list's rows are its content item's children as items only, not as objects.
      *rows = 0;
      QList<QQuickItem *> open{item};
      while (!open.isEmpty()) {
        const QQuickItem *below = open.takeLast();
        *rows += below->objectName().startsWith(QStringLiteral("comment_C-")) ? 1 : 0;
        open.append(below->childItems());
      }
    }
    object.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return drawn;
  }

private:
  QQmlEngine m_engine;
  std::unique_ptr<QQuickWindow> m_window;
  double m_lastFrame = 0;
};

// One opening of the sheet over the account's task.
Screen::Frames openSheet(Screen &screen, Account &account, int *rows = nullptr) {
  auto *holder = new CommentListHolder(CommentListParts{
      .api = [&account]() -> OstrelApi & { return *account.mode.api(); },
      .loadDraft = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
      .saveDraft = [](QString, QString) -> QCoro::Task<> { co_return; },
      .subscribe =
          [&account](QStringList types, std::function<void(const NotificationMessageData &)> listener) {
            return subscribeToMessages(account.mode.replica(), std::move(types), std::move(listener));
          },
      .feedback = AppOverlay::instance(),
  });
  return screen.open(
      QUrl(QStringLiteral("qrc:/Ostrel/App/page/comments/qml/CommentListWidget.qml")),
      {{QStringLiteral("holder"), QVariant::fromValue(holder)},
       {QStringLiteral("taskId"), kTask},
       {QStringLiteral("projectId"), kProject},
       {QStringLiteral("screenHeight"), 900}},
      [holder] { return holder->loaded(); }, true, holder, rows);
}

// One opening of the task view of the same task, with its holder started as the dialog starts it.
Screen::Frames openTaskView(Screen &screen, Account &account) {
  LocalOstrel &local = *account.mode.api();
  const auto task =
      std::make_shared<const TaskView>(bench::ready(local.getTaskByKey(QStringLiteral("ABC"), 1)));
  const OstrelUser viewer = QCoro::waitFor(local.whoami());
  auto *holder = new ViewTaskHolder(
      ViewTaskParts{
          .local = [&account]() -> LocalOstrel * { return account.mode.api(); },
          .replica = [&account]() -> const Replica * { return account.mode.replica(); },
          .api = [&account]() -> OstrelApi & { return *account.mode.api(); },
          .feedback = AppOverlay::instance(),
          .subscribeMessages =
              [&account](QStringList types, std::function<void(const NotificationMessageData &)> listener) {
                return subscribeToMessages(account.mode.replica(), std::move(types), std::move(listener));
              },
          .copyToClipboard = [](const QString &) {},
          .openAttachment = [](AttachmentView) -> QCoro::Task<> { co_return; },
          .publicWebAddress = publicWebAddress(),
      },
      ViewTaskHost{
          .projectKey = QStringLiteral("ABC"),
          .task = task,
          .viewer = viewer,
          .edit = [](const TaskData &) {},
          .archive = []() -> QCoro::Task<> { co_return; },
          .bringBack = []() -> QCoro::Task<> { co_return; },
          .decline = []() -> QCoro::Task<> { co_return; },
          .changed = []() -> QCoro::Task<> { co_return; },
          .link = [](const QString &) {},
          .currentCard = [task] { return task; },
      });
  holder->start();
  return screen.open(
      QUrl(QStringLiteral("qrc:/Ostrel/App/page/task/qml/ViewTaskWidget.qml")),
      {{QStringLiteral("view"), QVariant::fromValue(holder)}}, [] { return true; }, false, holder);
}

int run() {
  const int comments = tiny() ? 50 : 500;
  const int rounds = tiny() ? 1 : 9;
  Account account(comments);
  Screen screen;
  // QML compiles its files at the first opening: one round is not counted.
  openSheet(screen, account);
  openTaskView(screen, account);
  std::vector<double> sheet, sheetRows, view, read;
  int rows = 0;
  for (int round = 0; round < rounds; ++round) {
    const Screen::Frames opened = openSheet(screen, account, &rows);
    sheet.push_back(opened.first);
    sheetRows.push_back(opened.ready);
    view.push_back(openTaskView(screen, account).first);
    const double start = wallMs();
    bench::ready(account.mode.api()->getTaskComments(kTask));
    read.push_back(wallMs() - start);
  }
  const double s = median(sheet), v = median(view);
  std::cout << std::fixed << std::setprecision(2) << "first drawn frame, task of " << comments
            << " comments: comment sheet " << s << " ms, task view " << v
            << " ms; sheet / view: " << (v > 0 ? s / v : 0) << " (target <= 1)\n"
            << "  the sheet's first frame with its rows: " << median(sheetRows)
            << " ms, of which the thread's read " << median(read) << " ms\n"
            << "  comment rows the sheet built: " << rows << " of " << comments << std::endl;
  return 0;
}

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  ostrel::bench::drawFramesOnThisThread();
  QGuiApplication app(argc, argv);
  try {
    return ostrel::run();
  } catch (const std::exception &error) {
    std::cerr << "bench_comment_sheet: " << error.what() << std::endl;
    return 1;
  }
}
