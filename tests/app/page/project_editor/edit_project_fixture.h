#pragma once

// The project form over a real LocalMode on a temporary replica: the owner, Ann, four of the
// owner's bots (two of them of one name) and the projects ABC (owner and Ann, leads) and OPS;
// the REST client talks to a fake service whose "/api/check-user" and "/api/invite-member" the
// tests script.

#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "app/page/project_editor/edit_project_holder.h"
#include "app/page/projects/projects_seed.h"
#include "app/support/recording_feedback.h"
#include "app/support/scoped_language.h"
#include "fake_service/fake_service.h"
#include "platform/preferences.h"
#include "shared/live_socket.h"
#include "shared/local_ostrel.h"
#include "shared/ostrel.h"
#include "shared/sync/sync_test_support.h"
#include "shared/utils/errors.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace ostrel::test {

inline const QString kEditorEmail = QStringLiteral("owner@example.com");
inline const QString kAnnEmail = QStringLiteral("ann@example.com");
inline const QString kBuilderId = QStringLiteral("M-builder");
inline const QString kBuilderEmail = QStringLiteral("builder@bots.example.com");
inline const QString kReviewerEmail = QStringLiteral("reviewer@bots.example.com");

class EditProjectFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    runTask(localMode.openForBootstrap(kEditorEmail));
    ProjectsSeed seed(*localMode.replica(), 1'700'000'000'000);
    seed.members(kEditorEmail);
    MemberRow ann;
    ann.id = kSeedAnnId;
    ann.kind = QStringLiteral("human");
    ann.name = QStringLiteral("Анна");
    ann.email = kAnnEmail;
    seed.apply(ann, OpType::setMember);
    seed.bot(kBuilderId, QStringLiteral("Сборщик"), kBuilderEmail);
    seed.bot(QStringLiteral("M-reviewer"), QStringLiteral("Ревьюер"), kReviewerEmail);
    seed.bot(QStringLiteral("M-twin1"), QStringLiteral("Двойник"), QStringLiteral("twin1@bots.example.com"));
    seed.bot(QStringLiteral("M-twin2"), QStringLiteral("Двойник"), QStringLiteral("twin2@bots.example.com"));
    seed.project(QStringLiteral("P1"), QStringLiteral("ABC"), QStringLiteral("Мобильное приложение"));
    seed.project(QStringLiteral("P2"), QStringLiteral("OPS"), QStringLiteral("Эксплуатация"));
    runTask(localMode.completeBootstrap(kEditorEmail));
  }

  EditProjectParts parts() {
    return EditProjectParts{
        .localMode = localMode,
        .api = [this]() -> OstrelApi & {
          if (apiGone)
            throw StateError(QStringLiteral("the replica's data API does not exist"));
          return *localMode.api();
        },
        .cloud = [this]() -> Ostrel & { return cloud; },
        .sync = [this]() -> SyncService & { return sync; },
        .feedback = feedback,
    };
  }
  // A loaded form with its candidates; an empty id is a new project.
  std::unique_ptr<EditProjectHolder> openForm(const QString &projectId) {
    auto holder = std::make_unique<EditProjectHolder>(parts());
    holder->setProjectId(projectId);
    runTask(holder->fetchProject());
    runTask(holder->fetchPossibleParticipants());
    return holder;
  }
  QStringList candidateEmails(const EditProjectHolder &holder) const {
    QStringList emails;
    for (const OstrelUser &user : holder.state().candidates)
      emails << user.email;
    return emails;
  }
  int indexOf(const EditProjectHolder &holder, const QString &email) const {
    return int(shownEmails(holder).indexOf(email));
  }
  QStringList shownEmails(const EditProjectHolder &holder) const {
    QStringList emails;
    for (const ParticipantView &row : holder.state().data->participants)
      emails << row.email;
    return emails;
  }
  // The project's members in the replica, as "member-id role".
  QStringList membersOf(const QString &projectId) const {
    QStringList members;
    for (const ProjectMemberRow &row : localMode.replica()->projectMembers(projectId))
      members << row.memberId + u' ' + row.role;
    members.sort();
    return members;
  }

  // The refusals the form makes itself are Russian; the alerts' titles follow the language.
  Language language{true};
  QTemporaryDir dir;
  MemoryPreferences preferences;
  LocalMode localMode{preferences, dir.path()};
  FakeService fake;
  Ostrel cloud{fake.baseUrl(), std::make_shared<FixedTokenProvider>(), {}};
  FixedTokenProvider tokens;
  AppLog appLog{std::nullopt};
  LiveSocket socket;
  // Never started here: no engine runs, so invitations wait for nothing.
  SyncService sync{SyncServiceParts{
      .localMode = localMode,
      .tokens = tokens,
      .log = appLog,
      .liveSocket = socket,
      .baseUrl = [this] { return fake.baseUrl(); },
      .connectLiveSocket = [] {},
      .startDeviceHub = [] {},
  }};
  RecordingFeedback feedback;
  // The data API object cannot be had, as while local mode has lost it.
  bool apiGone = false;
};

} // namespace ostrel::test
