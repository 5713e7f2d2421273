// After a real sign-in on the fake service, the project editor adds people by e-mail to an
// existing project: the sync pushes the project change first, then the invitations go one by one.

#include "app/kit/save_button_holder.h"
#include "app/page/project_editor/edit_project_holder.h"
#include "app/session/session_fixture.h"
#include "app/support/scoped_language.h"
#include "fake_service/fake_rest_routes.h"
#include "shared/local_ostrel.h"
#include "shared/ostrel.h"

namespace ostrel {
namespace {

using namespace ostrel::test;

class ProjectEditorEndToEnd : public SessionFixture {
protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The REST routes take the token the sign-in gave; "/api/check-user" knows Ann.
    rest.user = {{"id", "M-ann"},       {"email", "ann@example.com"}, {"name", "Анна"},
                 {"owner_id", nullptr}, {"registered", true},         {"is_admin", false},
                 {"is_deleted", false}};
    installRestRoutes(fake,
                      [this](const QByteArray &token) { return accounts.byToken(token) ? &rest : nullptr; });
  }

  // Signed in over the account's project ABC (P1), which the owner leads, with a first sweep done.
  void signIn() {
    seedAccount();
    ProjectMemberRow lead;
    lead.projectId = QStringLiteral("P1");
    lead.memberId = kAccountOwnerId;
    lead.role = QStringLiteral("lead");
    seed(*accounts.account(kAccountEmail).store, lead, OpType::setProjectMember);
    auto login = makeHolder();
    signInThroughTheScreen(*login);
    ASSERT_TRUE(waitUntil([&] { return localMode.api() != nullptr; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return sync.engine() && sync.engine()->state().lastSync; }, 10s));
  }
  // The editor of ABC with Ann and a person without an account entered by e-mail.
  std::unique_ptr<EditProjectHolder> editorWithTwoPeople() {
    auto holder = std::make_unique<EditProjectHolder>(EditProjectParts{
        .localMode = localMode,
        .api = [this]() -> OstrelApi & { return *localMode.api(); },
        .cloud = [this]() -> Ostrel & { return cloud; },
        .sync = [this]() -> SyncService & { return sync; },
        .feedback = feedback,
    });
    holder->setProjectId(QStringLiteral("P1"));
    runTask(holder->fetchProject());
    for (const QString &email : {QStringLiteral("ann@example.com"), QStringLiteral("friend@example.com")}) {
      holder->updateEmailPrefix(email);
      runTask(holder->newUser());
    }
    return holder;
  }
  // Presses Save and waits until its spinner is gone.
  static void save(EditProjectHolder &holder) {
    SaveButtonHolder button;
    holder.submit(&button);
    ASSERT_TRUE(waitUntil([&] { return !button.saving(); }, 10s));
  }
  // The place in the order of requests of the first push that carries the project's change.
  qsizetype projectPushAt() const {
    const QList<RecordedRequest> &requests = fake.requests();
    for (qsizetype i = 0; i < requests.size(); ++i) {
      if (requests.at(i).path == QStringLiteral("/api/sync-push") &&
          requests.at(i).body.contains("upsert_project"))
        return i;
    }
    return -1;
  }
  QList<qsizetype> invitationsAt() const {
    QList<qsizetype> found;
    const QList<RecordedRequest> &requests = fake.requests();
    for (qsizetype i = 0; i < requests.size(); ++i) {
      if (requests.at(i).path == QStringLiteral("/api/invite-member"))
        found << i;
    }
    return found;
  }

  // The alerts' titles follow the language.
  Language language{true};
  FakeRestState rest;
  Ostrel cloud{fake.baseUrl(), std::make_shared<StorageTokenProvider>(tokens), {}};
};

TEST_F(ProjectEditorEndToEnd, ThePushWithTheProjectChangeGoesBeforeTheInvitationsOneByOne) {
  signIn();
  auto holder = editorWithTwoPeople();
  ASSERT_EQ(holder->state().data->participants.size(), 3);
  EXPECT_TRUE(holder->state().data->participants.at(1).registered) << "Ann has an account";
  EXPECT_FALSE(holder->state().data->participants.at(2).registered);
  bool saved = false;
  QObject::connect(holder.get(), &EditProjectHolder::saved, [&] { saved = true; });
  save(*holder);
  EXPECT_TRUE(saved);
  EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(u'\n').toStdString();

  const QList<qsizetype> invitations = invitationsAt();
  ASSERT_EQ(invitations.size(), 2);
  ASSERT_GE(projectPushAt(), 0);
  EXPECT_LT(projectPushAt(), invitations.at(0));
  const QList<RecordedRequest> sent = fake.requestsTo(QStringLiteral("/api/invite-member"));
  EXPECT_TRUE(sent.at(0).body.contains("ann@example.com"));
  EXPECT_TRUE(sent.at(1).body.contains("friend@example.com"));
  EXPECT_TRUE(sent.at(0).body.contains("\"P1\""));
}

TEST_F(ProjectEditorEndToEnd, AFailedFirstInvitationStopsTheSecondAndTheProjectChangeStaysPushed) {
  signIn();
  fake.script("POST", QStringLiteral("/api/invite-member"),
              ScriptedAnswer{.status = 500, .body = R"({"error":"invite failed"})"});
  auto holder = editorWithTwoPeople();
  holder->updateName(QStringLiteral("Переименованный"));
  bool saved = false;
  QObject::connect(holder.get(), &EditProjectHolder::saved, [&] { saved = true; });
  save(*holder);
  EXPECT_FALSE(saved);
  ASSERT_EQ(feedback.shown.size(), 1);
  EXPECT_TRUE(
      feedback.shown.at(0).startsWith(QStringLiteral("alert Не удалось! | Внутренняя ошибка сервера")))
      << feedback.shown.at(0).toStdString();
  EXPECT_EQ(invitationsAt().size(), 1) << "the second is not sent";
  ASSERT_GE(projectPushAt(), 0);
  EXPECT_LT(projectPushAt(), invitationsAt().at(0));
  EXPECT_EQ(sync.pendingOps(), 0);
  EXPECT_EQ(localMode.replica()->project(QStringLiteral("P1"))->name, QStringLiteral("Переименованный"));
  EXPECT_TRUE(holder->loaded()) << "the form stays as it was";
}

} // namespace
} // namespace ostrel
