// The Settings screen on a service with several accounts, as the dev service serves them: every
// REST answer belongs to the account of the token, a reset refills that account's replica and a
// rename reaches the account's replicas as a member change.

#include "personal_fixture.h"

#include "app/session/settings_session_actions.h"
#include "app/support/scoped_language.h"
#include "shared/replica/meta_keys.h"
#include "shared/sync/sync_test_support.h"

namespace ostrel {
namespace {

using namespace ostrel::test;

const QString kFirstEmail = QStringLiteral("a@example.com");
const QString kSecondEmail = QStringLiteral("b@example.com");

// Signs in and out of several accounts over one local mode, each account having its own store on
// the fake service.
class PersonalAccountsTest : public PersonalFixture {
protected:
  void SetUp() override {
    PersonalFixture::SetUp();
    accounts.serveRestRoutes();
  }

  // What another device of the account pushed: its owner and one project with this key.
  void seedProject(const QString &email, const QString &key) {
    // Written straight into the account's store, so it can run before anyone signs in. Ids come
    // from the key: AAA gives M-AAA and P-AAA, which keeps the rows of differently keyed accounts
    // apart.
    FakeSyncStore &store = *accounts.account(email).store;
    MemberRow owner;
    owner.id = QStringLiteral("M-") + key;
    owner.kind = QStringLiteral("human");
    owner.name = key;
    owner.isOwner = true;
    seed(store, owner, OpType::setMember);
    ProjectRow project;
    project.id = QStringLiteral("P-") + key;
    project.key = key;
    project.name = key;
    seed(store, project, OpType::upsertProject);
  }
  void signInAs(const QString &email) {
    // The sign-in holder lives only for this call; the session it creates stays in the local mode.
    const auto login = makeHolder();
    signInThroughTheScreen(*login, email);
    ASSERT_NE(localMode.api(), nullptr) << email.toStdString();
  }
  void signOut() {
    runTask(signOutFromSettings(session, navigator));
    ASSERT_FALSE(localMode.active());
  }
  // Needs a signed-in account, since the replica is dereferenced directly.
  QStringList replicaProjectKeys() const {
    QStringList keys;
    for (const ProjectRow &project : localMode.replica()->projects())
      keys << project.key;
    return keys;
  }
  QString replicaName(LocalMode &mode) const {
    // Asks the mode's own api and not the cloud client, so each device answers for itself. A
    // signed-out mode or a missing name gives an empty string.
    return mode.api() ? runTask(mode.api()->whoami()).name.value_or(QString()) : QString();
  }
};

TEST_F(PersonalAccountsTest, EachAccountGetsItsOwnAnswersAndAResetRefillsTheSignedInOnesReplica) {
  seedProject(kFirstEmail, QStringLiteral("AAA"));
  seedProject(kSecondEmail, QStringLiteral("BBB"));
  for (const QString &email : {kFirstEmail, kSecondEmail}) {
    SCOPED_TRACE(email.toStdString());
    signInAs(email);
    // The one cloud client reads its token from storage, so its answer must change with the
    // account that signed in.
    EXPECT_EQ(runTask(cloud->whoami()).email, email);
    signOut();
  }

  // The second account is used because the first has been signed in here before: a mix-up in the
  // refill would show AAA or the first email.
  signInAs(kSecondEmail);
  const Language language(false);
  const auto holder = makePersonal();
  // Drops what the sign-ins showed, so that the exact list below covers the reset alone.
  feedback.shown.clear();
  runTask(holder->resetLocalDataSteps());
  EXPECT_EQ(feedback.shown, QStringList{"notice Local data rebuilt"});
  ASSERT_NE(localMode.api(), nullptr);
  EXPECT_EQ(localMode.replica()->getMeta(MetaKey::ownerEmail), kSecondEmail);
  EXPECT_EQ(replicaProjectKeys(), QStringList{"BBB"});
}

TEST_F(PersonalAccountsTest, ARenameReachesBothDevicesAndSurvivesSignOutAndSignIn) {
  signInAs(kFirstEmail);
  // The second device is filled from the service, so the owner has to be there first.
  ASSERT_TRUE(waitUntil([&] { return sync.pendingOps() == 0; })) << "the new owner reached the service";

  // A second device of the account, filled and listening before the rename.
  QTemporaryDir otherDir;
  // The second device shares only the account's token and the service with the first; preferences,
  // folder, log and socket are its own.
  MemoryPreferences otherPreferences;
  LocalMode other{otherPreferences, otherDir.path()};
  AppLog otherLog{std::nullopt};
  LiveSocket otherSocket;
  FixedTokenProvider otherTokens{accounts.account(kFirstEmail).token};
  SyncService otherSync{SyncServiceParts{
      .localMode = other,
      .tokens = otherTokens,
      .log = otherLog,
      .liveSocket = otherSocket,
      .baseUrl = [this] { return fake.baseUrl(); },
      .connectLiveSocket = desktopLiveSocketConnector(
          otherSocket, [this] { return fake.baseUrl(); },
          [token = accounts.account(kFirstEmail).token] {
            return std::shared_ptr<TokenProvider>(std::make_shared<FixedTokenProvider>(token));
          }),
      .startDeviceHub = [] {},
      .timing = SyncServiceTiming{.engine = SyncEngineTiming{1ms, 2s, 2ms}},
  }};
  ASSERT_TRUE(runTask(otherSync.bootstrapNewDevice(kFirstEmail)));
  const QString newName = QStringLiteral("Анна");
  // Makes sure the later match comes from the rename and not from the first fill.
  ASSERT_NE(replicaName(other), newName);

  const Language language(true);
  const auto holder = makePersonal();
  holder->start();
  ASSERT_TRUE(waitUntil([&] { return holder->state().has_value(); }));
  feedback.shown.clear();
  // The padding is trimmed: the name is stored and compared without the spaces.
  runTask(holder->renameTo(QStringLiteral(" Анна ")));
  EXPECT_EQ(feedback.shown, QStringList{"notice Сохранено"});
  EXPECT_TRUE(waitUntil([&] { return replicaName(localMode) == newName; })) << "this device's replica";
  // Nothing writes to the second device directly, so the name can reach it only through its sync.
  EXPECT_TRUE(waitUntil([&] { return replicaName(other) == newName; })) << "the other device";
  // The second device is shut down before the account signs out, sync first and then its socket.
  otherSync.stop();
  otherSocket.disconnect();

  // Signing in again shows that the name is held by the service and not just by the replica of the
  // earlier session.
  signOut();
  signInAs(kFirstEmail);
  EXPECT_EQ(replicaName(localMode), newName);
  EXPECT_EQ(runTask(cloud->whoami()).name, newName);
}

} // namespace
} // namespace ostrel
