// The task dialogs over the real pieces: the replica kept by the running sync against the fake
// service, the attachment service uploading to it, and the REST client against the same fake.

#include "app/local/attachment_service.h"
#include "app/page/board/board_holder.h"
#include "app/page/task/attachment_picker.h"
#include "app/session/session_fixture.h"
#include "app/support/fake_dialog_seam.h"
#include "app/support/qml_view.h"
#include "app/support/scoped_language.h"
#include "platform/file_opener.h"
#include "platform/quick_file_dialog.h"
#include "shared/local_ostrel.h"
#include "shared/ostrel.h"
#include "shared/utils/run_detached.h"
#include "support/file_dialog_answer.h"

#include <QDir>
#include <QFile>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

// Lets the REST test call the service without signing in, since no session has stored a token
// there.
class FixedToken final : public TokenProvider {
public:
  QCoro::Task<std::optional<QString>> getToken() override { co_return QStringLiteral("task-token"); }
};

// Joins a signed-in session, a fake service and boards whose dialogs are recorded instead of
// drawn. A test opens a board, makes it open a dialog, fetches the dialog's holder through
// opened() and drives that holder directly. Results are then checked in the replica, in the
// recorded requests and in the feedback shown.
class TaskDialogsEndToEnd : public SessionFixture {
protected:
  // The board keeps a reference to `api`, so it must outlive every board made from these parts.
  // Files go to the real attachment service, while navigation and console lines are only recorded.
  BoardParts parts(OstrelApi &api) {
    return BoardParts{
        .localMode = localMode,
        .api = [&api]() -> OstrelApi & { return api; },
        .feedback = feedback,
        .dialogs = &dialogs,
        .navigate = [this](const QString &path, bool) { navigations << path; },
        .bindTask = [this](const QList<AttachmentView> &files,
                           const QString &taskId) { attachments.bindTask(files, taskId); },
        .unlistFromTask = [](const QString &, const QSet<QString> &) {},
        .subscribeMessages =
            [](QStringList types, std::function<void(const NotificationMessageData &)> listener) {
              return subscribeToMessages(std::move(types), std::move(listener));
            },
        .idempotencyKey = [] { return QStringLiteral("abcdefghij"); },
        .console = [this](const QString &line) { console << line; },
        .reloadDelay = 50ms,
        .copyToClipboard = [](const QString &) {},
        .openAttachment = [this](AttachmentView view) { return attachments.open(view); },
        .addAttachment = [this](QString path) { return attachments.add(path); },
        .attachmentStore = [this] { return attachments.store(); },
    };
  }
  // A push that carries the task's row with this status.
  bool pushedStatus(const QString &taskId, const QString &status) const {
    for (const RecordedRequest &request : fake.requestsTo(QStringLiteral("/api/sync-push"))) {
      // The quotes keep T1 from matching T10. The id and the status are looked up separately, so
      // both only have to occur in the same request body.
      if (request.body.contains(('"' + taskId + '"').toUtf8()) &&
          request.body.contains(('"' + status + '"').toUtf8()))
        return true;
    }
    return false;
  }
  // Signed in through the screen with the synced account, the owner a lead of ABC, and its
  // board loaded; attachments come from the given picker, else the board's default one.
  std::unique_ptr<BoardHolder> openSignedInBoard(AttachmentPicker *picker = nullptr) {
    // The membership has to be in the account's store on the service before sign-in, so that the
    // first sync brings it along with the tasks.
    seedAccount();
    ProjectMemberRow membership;
    membership.projectId = QStringLiteral("P1");
    membership.memberId = kAccountOwnerId;
    membership.role = QStringLiteral("lead");
    seed(*accounts.account(kAccountEmail).store, membership, OpType::setProjectMember);
    accounts.serveRestRoutes();
    auto login = makeHolder();
    signInThroughTheScreen(*login);
    // The api is tested first because the replica is dereferenced only once local mode is up. T2
    // in the replica shows that the pulled tasks have arrived.
    EXPECT_TRUE(
        waitUntil([&] { return localMode.api() && localMode.replica()->task(QStringLiteral("T2")); }, 10s));
    // ASSERT macros need a function returning void, so a failed sign-in returns null here and the
    // calling test asserts on it.
    if (!localMode.api())
      return nullptr;
    BoardParts boardParts = parts(*localMode.api());
    // Without a picker the field keeps its default, which leaves the choice to the board.
    if (picker)
      boardParts.picker = picker;
    auto holder = std::make_unique<BoardHolder>(std::move(boardParts));
    holder->setKey(QStringLiteral("ABC"));
    holder->start();
    EXPECT_TRUE(waitUntil([&] { return holder->shown() == QStringLiteral("board"); }));
    return holder;
  }
  // A missing row gives an empty string, which equals none of the statuses the tests wait for.
  QString statusOf(const QString &taskId) const {
    const std::optional<TaskRow> task = localMode.replica()->task(taskId);
    return task ? task->status : QString();
  }
  bool pushed(const QString &text) const {
    for (const RecordedRequest &request : fake.requestsTo(QStringLiteral("/api/sync-push"))) {
      if (request.body.contains(text.toUtf8()))
        return true;
    }
    return false;
  }
  // Waits for a dialog of this name and takes its holder out of the named property of the request.
  // The returned pointer is not owned and is good only while the holder lives. On a timeout the
  // failure is recorded and null comes back, so callers assert before using it.
  template <typename Holder> Holder *opened(const QString &dialog, const char *property) {
    Holder *found = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      const auto open = dialogs.openNamed(dialog);
      // The cast gives null for an object of another type, and the wait then goes on instead of
      // returning a wrong pointer.
      if (!open.empty())
        found = qobject_cast<Holder *>(
            open.front().request.properties.value(QLatin1String(property)).value<QObject *>());
      return found != nullptr;
    }));
    return found;
  }

  // The texts the tests read are the Russian ones.
  Language russian{true};
  FakeDialogSeam dialogs;
  // The order of these members matters: the uploader is built on this client, and the attachment
  // service below on both and on the opener. Destruction runs the other way, so the service goes
  // first.
  Ostrel rest{fake.baseUrl(), std::make_shared<StorageTokenProvider>(tokens), [] { return std::nullopt; }};
  RestAttachmentUploader uploader{rest};
  FakeFileOpener opener;
  AttachmentService attachments{AttachmentServiceParts{
      .localMode = localMode,
      .rest = rest,
      .uploader = uploader,
      .sync = sync,
      .opener = opener,
      .viewerRoot = dir.path() + QStringLiteral("/viewer"),
  }};
};

TEST_F(TaskDialogsEndToEnd, ANewTaskAndItsFileArePushedAndAFileTheServiceRefusesShowsTheFailure) {
  const std::unique_ptr<BoardHolder> holder = openSignedInBoard();
  ASSERT_TRUE(holder);

  const QString path = dir.path() + QStringLiteral("/plan.txt");
  QFile picked(path);
  ASSERT_TRUE(picked.open(QIODevice::WriteOnly));
  picked.write("the plan's bytes");
  // Closing flushes the bytes to disk before the form reads the file.
  picked.close();
  holder->addTask();
  NewTaskHolder *form = opened<NewTaskHolder>(QStringLiteral("TaskEditorDialog.qml"), "form");
  ASSERT_NE(form, nullptr);
  form->updateTitle(QStringLiteral("С файлом"));
  form->addFiles({PickedFile{QStringLiteral("plan.txt"), path}});
  ASSERT_TRUE(waitUntil([&] { return form->input().attachments.size() == 1; }));
  // Taken before the save, because the same id is expected on the service and in the local store
  // later.
  const QString fileId = form->input().attachments[0].id;
  SaveButtonHolder button;
  form->save(&button);

  // The task and its file travel separately: the row in a sync push, the bytes through the REST
  // upload. Each is waited for on its own.
  ASSERT_TRUE(waitUntil([&] { return pushed(QStringLiteral("С файлом")); }, 10s));
  FakeRestState &state = *accounts.account(kAccountEmail).rest;
  ASSERT_TRUE(waitUntil([&] { return state.files.contains(fileId); }, 10s));
  EXPECT_EQ(state.files.value(fileId), QByteArray("the plan's bytes"));

  // Opened with no local copy, the file is downloaded; the service refuses it.
  QString newId;
  // The id is created during the save, so the card is found by its title, once the board has
  // reloaded and shows it.
  ASSERT_TRUE(waitUntil([&] {
    for (const TaskCard &card : holder->state().board->getFilterTasks(QStringLiteral("open")))
      if (card->title == QStringLiteral("С файлом") && card->id)
        newId = *card->id;
    return !newId.isEmpty();
  }));
  // Background work has to end before the local copy is deleted, or it could still be using the
  // file.
  ASSERT_TRUE(waitUntil([] { return runningDetached() == 0; }));
  const std::optional<QString> local = attachments.store()->localFile(fileId);
  ASSERT_TRUE(local);
  // With the local copy gone, opening the attachment has to go to the service, where the scripted
  // 403 awaits it.
  QFile::remove(*local);
  fake.script("GET", QStringLiteral("/files/") + fileId, {.status = 403, .body = "denied"});
  holder->openCard(newId);
  ViewTaskHolder *view = opened<ViewTaskHolder>(QStringLiteral("TaskViewDialog.qml"), "view");
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->attachments().size(), 1);
  // Cleared so that the first message seen next comes from opening the file.
  feedback.shown.clear();
  view->openAttachment(0);
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_EQ(feedback.shown.first(),
            QStringLiteral("alert Не удалось! | Внутренняя ошибка сервера: Файл недоступен (403)"));
  // A refused download must not hand anything to the system's file opener.
  EXPECT_TRUE(opener.opened().isEmpty());
  dialogs.dismiss(dialogs.openNamed(QStringLiteral("TaskViewDialog.qml")).front().id);
  EXPECT_TRUE(waitUntil([] { return runningDetached() == 0; }));
}

TEST_F(TaskDialogsEndToEnd, InRestModeALikeAndATickPostToTheService) {
  // The answers are scripted before the view exists, since like() and tick() send their requests
  // without a further step.
  fake.script("POST", QStringLiteral("/api/set-task-like"), {.body = "{}"});
  fake.script("POST", QStringLiteral("/api/edit-task"), {.body = R"({"id":"T1"})"});
  Ostrel service(fake.baseUrl(), std::make_shared<FixedToken>(), [] { return std::nullopt; });
  const OstrelUser owner{.id = kAccountOwnerId, .email = kAccountEmail, .name = QStringLiteral("Owner")};
  TaskThumbnailView card(TaskData(QStringLiteral("Задача 1"), QStringLiteral("- [ ] a"), std::nullopt),
                         QStringLiteral("P1"), QStringLiteral("open"), QStringLiteral("T1"));
  auto task = std::make_shared<TaskView>(card, 1, owner, false, 0, QDateTime::currentDateTimeUtc(),
                                         QList<AttachmentView>{});
  // A null local api and a null replica put the view into REST mode, so its changes go straight to
  // the service.
  ViewTaskHolder view(ViewTaskParts{
                          .local = [] { return nullptr; },
                          .replica = []() -> const Replica * { return nullptr; },
                          .api = [&service]() -> OstrelApi & { return service; },
                          .feedback = feedback,
                          .subscribeMessages =
                              [](QStringList, std::function<void(const NotificationMessageData &)>) {
                                return MessageSubscription();
                              },
                          .copyToClipboard = [](const QString &) {},
                          .openAttachment = nullptr,
                          .publicWebAddress = QString(),
                      },
                      ViewTaskHost{.projectKey = QStringLiteral("ABC"), .task = task, .viewer = owner});
  // Neither call is awaited, so both requests may be under way at once. The wait below needs both
  // to arrive, in whichever order.
  view.like();
  view.tick(0);
  ASSERT_TRUE(waitUntil([&] {
    return !fake.requestsTo(QStringLiteral("/api/set-task-like")).isEmpty() &&
           !fake.requestsTo(QStringLiteral("/api/edit-task")).isEmpty();
  }));
  EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/set-task-like")).first().body.contains("true"));
  // Ticking item 0 turns "- [ ] a" into "- [x] a" inside the description. The edit sends the title
  // as well, so a tick does not lose it.
  const QByteArray edit = fake.requestsTo(QStringLiteral("/api/edit-task")).first().body;
  EXPECT_TRUE(edit.contains("- [x] a")) << edit.toStdString();
  EXPECT_TRUE(edit.contains("Задача 1")) << edit.toStdString();
  EXPECT_TRUE(waitUntil([] { return runningDetached() == 0; }));
  EXPECT_TRUE(feedback.shown.isEmpty());
}

TEST_F(TaskDialogsEndToEnd, TheTaskViewArchivesBringsBackAndDeclinesAfterItsQuestionsAndEdits) {
  const std::unique_ptr<BoardHolder> holder = openSignedInBoard();
  ASSERT_TRUE(holder);
  const QString viewDialog = QStringLiteral("TaskViewDialog.qml");
  // Opens the card on the project's board. The holder belongs to the dialog opened last, so
  // earlier pointers are not to be used after a new call.
  const auto openView = [&](const QString &taskId) {
    holder->openCard(taskId);
    return opened<ViewTaskHolder>(viewDialog, "view");
  };

  // Archive acts at once: the view closes, the card leaves the board and the change is pushed.
  ViewTaskHolder *view = openView(QStringLiteral("T1"));
  ASSERT_NE(view, nullptr);
  view->choose(QStringLiteral("archive"));
  // Archiving is stored as the status "closed". No question is asked, which the empty feedback
  // below confirms.
  ASSERT_TRUE(waitUntil([&] { return statusOf(QStringLiteral("T1")) == QStringLiteral("closed"); }));
  EXPECT_TRUE(dialogs.openNamed(viewDialog).empty());
  EXPECT_TRUE(waitUntil([&] { return pushedStatus(QStringLiteral("T1"), QStringLiteral("closed")); }, 10s));
  EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(u'\n').toStdString();

  // Bringing back (from the archive, where the archived task is) and declining ask first;
  // "Да" closes the view and changes the status.
  BoardHolder archive(parts(*localMode.api()));
  // The key and the archive flag are set before start(), so the first load already fetches the
  // archive of ABC.
  archive.setKey(QStringLiteral("ABC"));
  archive.setArchive(true);
  archive.start();
  ASSERT_TRUE(waitUntil([&] { return archive.shown() == QStringLiteral("board"); }));
  // The same choice, "archive", works both ways: on the archived T1 it brings the task back to
  // "open". T1 must therefore have been archived by the step above.
  const struct {
    BoardHolder *board;
    const char *task;
    const char *choice;
    const char *question;
    const char *status;
  } asked[] = {{&archive, "T1", "archive", "confirm Вернуть задачу на доску | Вы уверены?", "open"},
               {holder.get(), "T2", "decline", "confirm Отклонить задачу | Вы уверены?", "declined"}};
  for (const auto &c : asked) {
    SCOPED_TRACE(c.status);
    const QString taskId = QString::fromUtf8(c.task);
    feedback.shown.clear();
    c.board->openCard(taskId);
    view = opened<ViewTaskHolder>(viewDialog, "view");
    ASSERT_NE(view, nullptr);
    view->choose(QString::fromUtf8(c.choice));
    // The choice is suspended on the question, so the checks that follow see the state before any
    // answer.
    ASSERT_TRUE(waitUntil([&] { return feedback.confirming(); }));
    EXPECT_EQ(feedback.shown, QStringList{QString::fromUtf8(c.question)});
    EXPECT_FALSE(dialogs.openNamed(viewDialog).empty()) << "nothing happens before the answer";
    // Guards the wait below: had the status already been the wanted one, that wait would prove
    // nothing.
    EXPECT_NE(statusOf(taskId), QString::fromUtf8(c.status));
    feedback.answerYes();
    ASSERT_TRUE(waitUntil([&] { return statusOf(taskId) == QString::fromUtf8(c.status); }))
        << feedback.shown.join(u'\n').toStdString();
    EXPECT_TRUE(dialogs.openNamed(viewDialog).empty());
    EXPECT_TRUE(waitUntil([&] { return pushedStatus(taskId, QString::fromUtf8(c.status)); }, 10s));
  }

  // Edit: the view gives way to the editor over the task, whose save is stored and pushed.
  feedback.shown.clear();
  view = openView(QStringLiteral("T2"));
  ASSERT_NE(view, nullptr);
  view->edit();
  NewTaskHolder *form = opened<NewTaskHolder>(QStringLiteral("TaskEditorDialog.qml"), "form");
  ASSERT_NE(form, nullptr);
  // The two dialogs do not stack: the view is gone by the time the editor is open.
  EXPECT_TRUE(dialogs.openNamed(viewDialog).empty());
  EXPECT_EQ(form->input().title, QStringLiteral("Задача 2"));
  form->updateTitle(QStringLiteral("Задача 2 правлена"));
  SaveButtonHolder button;
  form->save(&button);
  // The replica is checked before the push, since the edit is stored locally first and sent by the
  // sync afterwards.
  ASSERT_TRUE(waitUntil([&] {
    const std::optional<TaskRow> task = localMode.replica()->task(QStringLiteral("T2"));
    return task && task->title == QStringLiteral("Задача 2 правлена");
  }));
  EXPECT_TRUE(waitUntil([&] { return pushed(QStringLiteral("Задача 2 правлена")); }, 10s));
  EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(u'\n').toStdString();
  EXPECT_TRUE(waitUntil([] { return runningDetached() == 0; }));
}

TEST_F(TaskDialogsEndToEnd, TheTaskViewOfACardThatLeftTheBoardInAReloadStillArchivesAndDeclines) {
  const std::unique_ptr<BoardHolder> board = openSignedInBoard();
  ASSERT_TRUE(board);
  // Both tasks are the owner's, so the personal board shows them.
  for (const QString &taskId : {QStringLiteral("T1"), QStringLiteral("T2")})
    runTask(localMode.api()->updateStatus(taskId, QStringLiteral("in_progress"), kAccountOwnerId));
  // No key is set, which makes this the personal board, showing tasks by performer and not by
  // project.
  BoardHolder personal(parts(*localMode.api()));
  personal.start();
  // The board is null until the first load is done, so it is tested before the lookup.
  const auto onBoard = [&](const QString &taskId) {
    return personal.state().board && personal.state().board->getTask(taskId) != nullptr;
  };
  ASSERT_TRUE(waitUntil([&] { return onBoard(QStringLiteral("T1")) && onBoard(QStringLiteral("T2")); }));

  const QString viewDialog = QStringLiteral("TaskViewDialog.qml");
  // T1 leaves because it is closed, though still the owner's; T2 leaves because it has no
  // performer, though open. The expected end status differs from the one set elsewhere, T1 going
  // from closed to declined and T2 from open to closed, so reaching it shows that the choice
  // itself took effect.
  const struct {
    const char *task;
    // What happens elsewhere (as the project's board in the other pane does it) while the view is
    // open: the card leaves the personal board.
    const char *elsewhere;
    std::optional<QString> performer;
    const char *choice;
    // Declining waits for a confirmation, while archiving acts at once.
    bool asks;
    const char *status;
  } cases[] = {{"T1", "closed", kAccountOwnerId, "decline", true, "declined"},
               {"T2", "open", std::nullopt, "archive", false, "closed"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.choice);
    const QString taskId = QString::fromUtf8(c.task);
    feedback.shown.clear();
    personal.openCard(taskId);
    ViewTaskHolder *view = opened<ViewTaskHolder>(viewDialog, "view");
    ASSERT_NE(view, nullptr);
    runTask(localMode.api()->updateStatus(taskId, QString::fromUtf8(c.elsewhere), c.performer));
    // The choice below must be made after the reload, otherwise the card would still be on the
    // board and the case would not be tested.
    ASSERT_TRUE(waitUntil([&] { return !onBoard(taskId); })) << "the card leaves in the reload";

    view->choose(QString::fromUtf8(c.choice));
    if (c.asks) {
      ASSERT_TRUE(waitUntil([&] { return feedback.confirming(); }));
      feedback.answerYes();
    }
    EXPECT_TRUE(waitUntil([&] { return statusOf(taskId) == QString::fromUtf8(c.status); }))
        << "stored: " << statusOf(taskId).toStdString();
    EXPECT_TRUE(dialogs.openNamed(viewDialog).empty());
    EXPECT_TRUE(waitUntil([&] { return pushedStatus(taskId, QString::fromUtf8(c.status)); }, 10s));
    EXPECT_FALSE(onBoard(taskId));
    // Only alerts are looked for, because the confirmation of the decline is rightly in the list.
    EXPECT_EQ(feedback.shown.filter(QStringLiteral("alert")), QStringList())
        << feedback.shown.join(u'\n').toStdString();
  }
  EXPECT_TRUE(waitUntil([] { return runningDetached() == 0; }));
}

TEST_F(TaskDialogsEndToEnd, AFileChosenInTheRealFileDialogIsAttachedUploadedAndShownOnTheCard) {
  // The app's window, over which the file dialog opens.
  test::QmlView window;
  // The dialog needs a window to open over, so an empty item is loaded before the board is made.
  ASSERT_TRUE(window.loadInline("import QtQuick\nItem { anchors.fill: parent }"));
  // This picker opens the real Qt Quick dialog in place of the board's default choice.
  const std::unique_ptr<BoardHolder> board = openSignedInBoard(&QuickAttachmentPicker::instance());
  ASSERT_TRUE(board);
  BoardHolder &holder = *board;

  const QString path = dir.path() + QStringLiteral("/chosen plan.txt");
  QFile chosen(path);
  ASSERT_TRUE(chosen.open(QIODevice::WriteOnly));
  chosen.write("chosen bytes");
  chosen.close();
  holder.addTask();
  NewTaskHolder *form = opened<NewTaskHolder>(QStringLiteral("TaskEditorDialog.qml"), "form");
  ASSERT_NE(form, nullptr);
  form->updateTitle(QStringLiteral("Из диалога"));
  form->pickAttachments(QStringLiteral("files"));
  QObject *dialog = nullptr;
  // The dialog appears some time after pickAttachments() returns. It is found by object name among
  // the window's children, and must also be visible before a file can be chosen in it.
  ASSERT_TRUE(waitUntil([&] {
    dialog = window.window()->findChild<QObject *>(kQuickFileDialogName);
    return dialog && dialog->property("visible").toBool();
  }));
  // fromLocalFile() encodes the space in "chosen plan.txt", which a URL put together by hand would
  // have to do itself.
  ASSERT_TRUE(test::pickInFileDialog(window.window(), QUrl::fromLocalFile(path)));
  ASSERT_TRUE(waitUntil([&] { return form->input().attachments.size() == 1; }));
  const QString fileId = form->input().attachments[0].id;
  SaveButtonHolder button;
  form->save(&button);

  FakeRestState &state = *accounts.account(kAccountEmail).rest;
  // The upload runs in the background after the save, hence the longer limit of 10 seconds.
  ASSERT_TRUE(waitUntil([&] { return state.files.contains(fileId); }, 10s));
  EXPECT_EQ(state.files.value(fileId), QByteArray("chosen bytes"));
  QString newId;
  // The card must carry exactly this one file id, so a card shown before its attachment was linked
  // does not end the wait.
  ASSERT_TRUE(waitUntil([&] {
    for (const TaskCard &card : holder.state().board->getFilterTasks(QStringLiteral("open")))
      if (card->title == QStringLiteral("Из диалога") && card->id &&
          card->attachment_file_ids == QStringList{fileId})
        newId = *card->id;
    return !newId.isEmpty();
  }));
  holder.openCard(newId);
  ViewTaskHolder *view = opened<ViewTaskHolder>(QStringLiteral("TaskViewDialog.qml"), "view");
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->attachments().size(), 1);
  // The view shows the name the user chose, although the file is known to the service by its id.
  EXPECT_EQ(view->attachments().front().value<UploadingAttachmentView>().name,
            QStringLiteral("chosen plan.txt"));
  dialogs.dismiss(dialogs.openNamed(QStringLiteral("TaskViewDialog.qml")).front().id);
  // The window and the board are locals of this test, so background work is awaited before they
  // are destroyed.
  EXPECT_TRUE(waitUntil([] { return runningDetached() == 0; }));
}

} // namespace
} // namespace ostrel
