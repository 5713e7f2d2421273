/*
 * Covers how a path inside the app becomes a screen, a refusal or a device command. The navigator
 * checks that the project is known, turns a closed task into its archive path, and then either
 * pushes a page on the router or hands the task to the pane of a wide window. The fixture seeds
 * project ABC with a closed task 7, task 12 given to a bot and task 13 given to a person. Alerts,
 * questions and notices land in a recording object, so the tests read them as strings.
 */
#include "app/l10n/app_localizations.h"
#include "app/nav/navigation.h"

#include "app/support/recording_feedback.h"
#include "shared/local_ostrel/local_ostrel_fixture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace ostrel::test;

const QString kBotHost = QStringLiteral("D-mac");

TEST(NavigationLinks, ShapesAndProjectKeys) {
  EXPECT_EQ(linkProjectKey("/ABC"), "ABC");
  EXPECT_EQ(linkProjectKey("/ABC-12?comment_id=3"), "ABC");
  // A project key may itself contain a hyphen, so the cut comes before the task number: MY-TEAM-7
  // gives MY-TEAM, not MY.
  EXPECT_EQ(linkProjectKey("/MY-TEAM-7/archive"), "MY-TEAM");
  EXPECT_EQ(linkProjectKey("/inbox"), std::nullopt);
  EXPECT_EQ(linkProjectKey("/"), std::nullopt);
  EXPECT_EQ(linkProjectKey("/a/b/c"), std::nullopt);
  EXPECT_TRUE(isBoardLink("/ABC"));
  EXPECT_FALSE(isBoardLink("/personal"));
  EXPECT_TRUE(isTaskLink("/ABC-1"));
  EXPECT_TRUE(isArchiveLink("/ABC/archive"));
  EXPECT_TRUE(isMalformedTaskLink("/ABC-x"));
  EXPECT_FALSE(isMalformedTaskLink("/ABC-12"));

  for (const QString top : {"/inbox", "/bots", "/ABC", "/ABC-3", "/ABC/archive"})
    EXPECT_TRUE(onBoardScreen(top)) << top.toStdString();
  for (const QString top : {"/", "/personal", "/logs", "/logs/archive", "/a/b/c"})
    EXPECT_FALSE(onBoardScreen(top)) << top.toStdString();
}

class NavigationTest : public LocalOstrelFixture {
protected:
  void SetUp() override {
    LocalOstrelFixture::SetUp();
    ActiveLocalizations::instance().setRu(true);
    addProject(QStringLiteral("P-abc"), QStringLiteral("ABC"));
    TaskRow closed = taskRow(QStringLiteral("T-7"), QStringLiteral("P-abc"), 7);
    closed.status = QStringLiteral("closed");
    remote(closed, OpType::upsertTask);
    MemberRow bot =
        memberRow(QStringLiteral("M-bot"), QStringLiteral("Бот"), QStringLiteral("agent"), ownerMemberId);
    bot.host = kBotHost;
    remote(bot, OpType::setMember);
    addTask(QStringLiteral("T-12"), QStringLiteral("P-abc"), 12, QStringLiteral("Бота"),
            QStringLiteral("M-bot"));
    addTask(QStringLiteral("T-13"), QStringLiteral("P-abc"), 13, QStringLiteral("Человека"), ownerMemberId);
    local = api();
    router.setWindowSize(QSizeF(700, 900));
    router.go(QStringLiteral("/"));
  }
  void TearDown() override {
    // The opener is shared by the process, and one test registers a lambda under this fixture that
    // refers to its own local list, so the registration must not outlive the test.
    HomePaneOpener::instance().clear(this);
    ActiveLocalizations::instance().setRu(false);
  }

  QStringList locations() const {
    QStringList result;
    for (const RouteMatch &page : router.pages())
      result << page.location;
    return result;
  }

  std::unique_ptr<LocalOstrel> local;
  RecordingFeedback feedback;
  Router router{[this](const QString &path) { return resolveTaskScreen(replica.get(), path); }};
  int popupsClosed = 0;
  // The lambdas read replica and local at the moment of the call, so a test can drop the API
  // halfway and the navigator gets a null pointer from then on. The navigator refers to the
  // members above it and therefore stands last: it is built after them and destroyed before them.
  Navigator navigator{NavigatorParts{.router = router,
                                     .feedback = feedback,
                                     .replica = [this] { return replica.get(); },
                                     .api = [this] { return local.get(); },
                                     .paneOpener = HomePaneOpener::instance(),
                                     .closePopups = [this] { ++popupsClosed; }}};
};

TEST_F(NavigationTest, AClosedTaskOpensInTheArchiveKeepingOnlyTheCommentId) {
  // The archive path keeps comment_id and drops x=1. An open task keeps its path, and so does the
  // closed one when there is no replica to look it up in.
  EXPECT_EQ(resolveTaskScreen(replica.get(), "/ABC-7?comment_id=9&x=1"), "/ABC-7/archive?comment_id=9");
  EXPECT_EQ(resolveTaskScreen(replica.get(), "/ABC-7"), "/ABC-7/archive");
  EXPECT_EQ(resolveTaskScreen(replica.get(), "/ABC-12"), "/ABC-12");
  EXPECT_EQ(resolveTaskScreen(nullptr, "/ABC-7"), "/ABC-7");

  navigator.navigate("/ABC-7?comment_id=9&x=1");
  EXPECT_EQ(locations(), (QStringList{"/", "/ABC-7/archive?comment_id=9"}));
}

TEST_F(NavigationTest, AProjectTheAccountLacksIsRefusedWithTheSameTextInBothLanguages) {
  navigator.navigate("/ZZZ");
  ActiveLocalizations::instance().setRu(false);
  navigator.navigate("/ZZZ");
  EXPECT_EQ(feedback.shown, (QStringList{"alert Не удалось! | Ничего не найдено: Проект ZZZ",
                                         "alert Failed | Ничего не найдено: Проект ZZZ"}));
  EXPECT_EQ(locations(), QStringList{"/"});

  // Before the data API exists the replica's projects decide.
  local.reset();
  navigator.navigate("/ZZZ-1");
  navigator.navigate("/ABC");
  // Two alerts came from the first half and one from /ZZZ-1, so /ABC passed on the word of the
  // replica alone.
  EXPECT_EQ(feedback.shown.size(), 3);
  EXPECT_EQ(locations(), (QStringList{"/", "/ABC"}));
}

TEST_F(NavigationTest, ABoardOverABoardReplacesItATaskPushesAndClearStackSkipsTheChecks) {
  navigator.navigate("/ABC");
  navigator.navigate("/inbox");
  // The inbox names no project, so it is pushed over the board. It still counts as a board screen,
  // so the board link that follows replaces it: the stack stays at three pages, now with /ABC
  // twice.
  EXPECT_EQ(locations(), (QStringList{"/", "/ABC", "/inbox"}));
  navigator.navigate("/ABC");
  EXPECT_EQ(locations(), (QStringList{"/", "/ABC", "/ABC"}));
  navigator.navigate("/ABC-12");
  EXPECT_EQ(locations(), (QStringList{"/", "/ABC", "/ABC", "/ABC-12"}));

  navigator.navigate("/ZZZ", true);
  EXPECT_EQ(locations(), QStringList{"/ZZZ"});
  EXPECT_TRUE(feedback.shown.isEmpty());

  navigator.navigate("/ABC-x");
  EXPECT_EQ(locations(), QStringList{"/ZZZ"});
}

// A registered opener is what makes the layout wide for the navigator. The task link takes
// /personal off the stack, closes the popups and reaches the pane already turned into its archive
// path. /logs is no task, so it is pushed on top of what is left.
TEST_F(NavigationTest, WideATaskLinkClosesThePopupsAndOpensInThePane) {
  QStringList opened;
  HomePaneOpener::instance().set(this, [&](const QString &path) { opened << path; });
  router.push("/personal");
  navigator.navigate("/ABC-7?comment_id=4");
  navigator.navigate("/logs");
  EXPECT_EQ(opened, QStringList{"/ABC-7/archive?comment_id=4"});
  EXPECT_EQ(popupsClosed, 1);
  EXPECT_EQ(locations(), (QStringList{"/", "/logs"}));
}

TEST_F(NavigationTest, RunStopAsksThenWritesTheCommandForTheBotsHost) {
  const qint64 before = opCount();
  navigator.runDeviceCommand("/cmd/run-stop?task=ABC-12");
  EXPECT_EQ(feedback.shown, QStringList{"confirm Остановить прогон ABC-12 | Вы уверены?"});
  ASSERT_TRUE(feedback.confirming());
  feedback.answerYes();
  // The command is written after the answer, not during it. The three entries are the question,
  // its closing and the notice, and the operation is looked for once all are in.
  ASSERT_TRUE(waitUntil([&] { return feedback.shown.size() == 3; }));
  EXPECT_EQ(feedback.shown.mid(1),
            (QStringList{"closed", "notice Команда ушла — мак подтвердит, когда услышит"}));

  ASSERT_EQ(opCount(), before + 1);
  const Op op = lastOp();
  EXPECT_EQ(op.opType, "device_cmd");
  EXPECT_EQ(op.payload.value("target_device_id", ""), kBotHost.toStdString());
  EXPECT_EQ(op.payload.value("kind", ""), "run_stop");
  EXPECT_EQ(op.payload.value("payload", ""), "ABC-12");
}

TEST_F(NavigationTest, RunStopWithoutABotHostOnlyTellsOtherCommandsDoNothing) {
  // Task 13 belongs to a person, task 99 does not exist and the last path names no task; all three
  // end in the same notice, with no question asked.
  for (const QString path : {"/cmd/run-stop?task=ABC-13", "/cmd/run-stop?task=ABC-99", "/cmd/run-stop"})
    navigator.runDeviceCommand(path);
  EXPECT_EQ(feedback.shown,
            QStringList(3, "notice Не нашёл исполнителя задачи — прогон мог уже закончиться"));

  feedback.shown.clear();
  for (const QString path : {"/cmd/caffeine-on", "/cmd", "/cmd/run-stop/x", "/ABC-x"})
    navigator.runDeviceCommand(path);
  EXPECT_TRUE(feedback.shown.isEmpty());
}

TEST_F(NavigationTest, DeepLinkTargetReadiness) {
  // Ready means that the replica holds what the path names, so /ABC-14 changes to ready once its
  // task is added. A path that names no project, or a missing replica, leaves nothing to wait for
  // and counts as ready.
  EXPECT_TRUE(deepLinkTargetReady(replica.get(), "/ABC-12"));
  EXPECT_FALSE(deepLinkTargetReady(replica.get(), "/ABC-14"));
  EXPECT_TRUE(deepLinkTargetReady(replica.get(), "/ABC/archive"));
  EXPECT_FALSE(deepLinkTargetReady(replica.get(), "/ZZZ"));
  EXPECT_TRUE(deepLinkTargetReady(replica.get(), "/personal"));
  EXPECT_TRUE(deepLinkTargetReady(nullptr, "/ZZZ"));
  addTask(QStringLiteral("T-14"), QStringLiteral("P-abc"), 14);
  EXPECT_TRUE(deepLinkTargetReady(replica.get(), "/ABC-14"));
}

} // namespace
} // namespace ostrel
