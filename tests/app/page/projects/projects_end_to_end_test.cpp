// After a real sign-in on the fake service, the projects list shows the account's projects as
// another device pushed them: in activity order, with unread and mention badges and time labels,
// and its search finds a title and a comment.

#include "app/page/projects/projects_holder.h"
#include "app/search/snippet_spans.h"
#include "app/session/session_fixture.h"
#include "app/support/sync_state_feed.h"
#include "shared/local_ostrel.h"

namespace ostrel {
namespace {

using namespace ostrel::test;

const QString kAnnId = QStringLiteral("M-ann");

// Fills the fake service's store before the sign-in, so that the first sync brings everything to
// the device, and then builds a projects holder over the fixture's live session and sync.
class ProjectsEndToEnd : public SessionFixture {
protected:
  // Besides the fixture's account (project ABC with two of the owner's tasks): Ann, a second,
  // older project, the account's unread epoch, then Ann's task and a mention in ABC.
  void seedProjects() {
    // Must come first: the store used below belongs to the account this creates.
    seedAccount();
    FakeSyncStore &store = *accounts.account(kAccountEmail).store;
    MemberRow ann;
    ann.id = kAnnId;
    ann.kind = QStringLiteral("human");
    ann.name = QStringLiteral("Анна");
    seed(store, ann, OpType::setMember);
    ProjectRow older;
    older.id = QStringLiteral("P0");
    older.key = QStringLiteral("OLD");
    older.name = QStringLiteral("Старый проект");
    seed(store, older, OpType::upsertProject);
    for (const QString &projectId : {QStringLiteral("P0"), QStringLiteral("P1")}) {
      for (const QString &memberId : {kAccountOwnerId, kAnnId}) {
        ProjectMemberRow membership;
        membership.projectId = projectId;
        membership.memberId = memberId;
        membership.role = QStringLiteral("lead");
        seed(store, membership, OpType::setProjectMember);
      }
    }
    // The owner's own task, stored before the epoch, leaves this project with no unread badge.
    TaskRow oldTask;
    oldTask.id = QStringLiteral("T0");
    oldTask.projectId = older.id;
    oldTask.projectOrder = 1;
    oldTask.status = QStringLiteral("open");
    oldTask.authorId = kAccountOwnerId;
    oldTask.title = QStringLiteral("Архивные заметки");
    seed(store, oldTask, OpType::upsertTask);
    // The row keeps its defaults and names no task. Its place in the order matters: what is stored
    // before it counts as read, and Ann's task and comment after it count as unread.
    TaskReadRow epoch;
    seed(store, epoch, OpType::markTaskRead);
    // Third in ABC, hence the link "/ABC-3". Its title is one of the two matches for the search.
    TaskRow annTask;
    annTask.id = QStringLiteral("T3");
    annTask.projectId = QStringLiteral("P1");
    annTask.projectOrder = 3;
    annTask.status = QStringLiteral("open");
    annTask.authorId = kAnnId;
    annTask.title = QStringLiteral("Маршрутная карта");
    seed(store, annTask, OpType::upsertTask);
    // Serves two checks: it names the owner, which gives ABC its one mention, and its text holds
    // the searched word.
    CommentRow mention;
    mention.id = QStringLiteral("C1");
    mention.taskId = QStringLiteral("T1");
    mention.authorId = kAnnId;
    mention.message = QStringLiteral("@Owner, нужна маршрутизация");
    seed(store, mention, OpType::upsertComment);
  }

  // The callbacks capture the fixture and look up the local api and the sync engine when called,
  // so the holder must not outlive the fixture, and loading projects needs a finished sign-in.
  std::unique_ptr<ProjectsHolder> projectsHolder() {
    return std::make_unique<ProjectsHolder>(ProjectsParts{
        .localMode = localMode,
        .getProjects = [this] { return localMode.api()->getProjects(); },
        .isLoggedIn = [this] { return session.isLoggedIn(); },
        .introShown = []() -> QCoro::Task<bool> { co_return true; },
        .requestNotifications = [this]() -> QCoro::Task<> {
          console << QStringLiteral("requesting notifications");
          co_return;
        },
        .setupNotificationTap = [] {},
        .navigate = [this](const QString &path, bool, const QVariant &) { navigations << path; },
        .openSearchHit =
            [this](const QString &link, const std::function<void()> &close) {
              close();
              navigations << link;
            },
        .syncStates =
            [this](QObject *context, std::function<void(const SyncState &)> listener) {
              return sync.subscribeStates(context, std::move(listener));
            },
        .currentSyncState = [this]() -> std::optional<SyncState> {
          // There may be no engine, and then there is no state to report.
          if (const SyncEngine *engine = sync.engine())
            return engine->state();
          return std::nullopt;
        },
        .feedback = feedback,
        .reloadDelay = std::chrono::milliseconds(50),
    });
  }
};

TEST_F(ProjectsEndToEnd, AfterASignInTheListShowsTheAccountsProjectsWithBadgesAndFindsTasksAndComments) {
  seedProjects();
  auto login = makeHolder();
  signInThroughTheScreen(*login);
  // The holder's project loader dereferences this pointer, so it must be set before start().
  ASSERT_TRUE(waitUntil([&] { return localMode.api() != nullptr; }));

  auto holder = projectsHolder();
  holder->start();
  // Being loaded is not enough, since the list may be read before the sync has brought both
  // projects.
  ASSERT_TRUE(waitUntil([&] { return holder->loaded() && holder->count() == 2; }, 10s));
  EXPECT_TRUE(console.contains(QStringLiteral("requesting notifications")));
  // The badges are checked only after the first fill, when the rows have stopped growing.
  ASSERT_TRUE(waitUntil([&] { return !holder->firstFillInProgress(); }, 10s));

  const QList<ProjectListRow> &rows = holder->rows()->rows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows.at(0).key, QStringLiteral("ABC")) << "the newest activity first";
  EXPECT_EQ(rows.at(1).key, QStringLiteral("OLD"));
  EXPECT_GE(rows.at(0).unread, 1) << "Ann's work after the epoch";
  // The exact number is left to the local api's own count; the check above only makes sure that it
  // is not zero.
  EXPECT_EQ(rows.at(0).unread, localMode.api()->unreadTaskCount(QStringLiteral("P1")));
  EXPECT_EQ(rows.at(0).mentions, 1);
  EXPECT_EQ(rows.at(1).unread, 0);
  EXPECT_EQ(rows.at(1).mentions, 0);
  // The seeded activity lies years back: a date label, never empty.
  EXPECT_EQ(rows.at(0).timeLabel.size(), 8) << rows.at(0).timeLabel.toStdString();
  EXPECT_EQ(rows.at(1).timeLabel.size(), 8) << rows.at(1).timeLabel.toStdString();

  // The spaces around the word must not matter, nor the capital letter: "маршрут" begins both
  // "Маршрутная" in the title of T3 and "маршрутизация" in comment C1.
  const QVariantList hits = holder->search(QStringLiteral(" маршрут "));
  ASSERT_EQ(hits.size(), 2);
  EXPECT_EQ(hits.at(0).value<SearchHitItem>().link, QStringLiteral("/ABC-3")) << "the title first";
  EXPECT_EQ(hits.at(1).value<SearchHitItem>().link, QStringLiteral("/ABC-1?comment_id=C1"));
  // Opening a hit must end in its link being recorded, comment id included.
  holder->openHit(hits.at(1).value<SearchHitItem>().link);
  EXPECT_EQ(navigations.constLast(), QStringLiteral("/ABC-1?comment_id=C1"));
}

// Goes from a working session to a refused one and expects the holder to follow the change of the
// sync state by itself.
TEST_F(ProjectsEndToEnd, ASessionTheServiceRefusesShowsTheProblemChipAtOnce) {
  seedProjects();
  auto login = makeHolder();
  signInThroughTheScreen(*login);
  ASSERT_TRUE(waitUntil([&] { return localMode.api() != nullptr; }));
  auto holder = projectsHolder();
  holder->start();
  ASSERT_TRUE(waitUntil([&] { return holder->loaded() && !holder->firstFillInProgress(); }, 10s));
  // The chip must be absent first, otherwise its later appearance would prove nothing about the
  // refusal.
  ASSERT_TRUE(waitUntil([&] { return !holder->problemChip(); }, 10s)) << "a good sync shows no chip";

  // The service no longer knows the session's token (it signed it out elsewhere).
  accounts.account(kAccountEmail).token = QStringLiteral("token-of-another-session");
  // Prompts the sync so that the device's token, now unknown to the service, is put to use.
  sync.poke();
  // The engine's state is checked before the holder's, which tells a sync that missed the refusal
  // from a holder that missed the news.
  ASSERT_TRUE(
      waitUntil([&] { return sync.engine() && sync.engine()->state().phase == SyncPhase::authError; }, 10s));
  EXPECT_TRUE(waitUntil([&] { return holder->problemChip(); }));
}

} // namespace
} // namespace ostrel
