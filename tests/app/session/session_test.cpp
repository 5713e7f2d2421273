// Signing in with an e-mail code through the sign-in screen's holder, and signing out, on the
// fake service with real local mode, sync, badge and live socket.

#include "session_fixture.h"

#include "app/l10n/app_localizations.h"
#include "app/nav/navigation.h"
#include "app/session/settings_session_actions.h"
#include "app/support/scoped_language.h"
#include "shared/ostrel.h"
#include "shared/utils/mentions.h"
#include "support/dev_service_process.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace ostrel {
namespace {

using namespace ostrel::test;

// Malformed JSON throws and so fails the test that asked. The ordered type keeps the keys in the
// order sent, so a comparison of whole bodies also depends on key order.
nlohmann::ordered_json bodyOf(const RecordedRequest &request) {
  return nlohmann::ordered_json::parse(request.body.constBegin(), request.body.constEnd());
}

using SessionTest = SessionFixture;

TEST_F(SessionTest, ACodeIsAskedForWithTheTrimmedEmailAndNoToken) {
  const auto holder = makeHolder();
  holder->updateEmail(QStringLiteral("  ") + kAccountEmail + QStringLiteral("  "));
  submitAndWait(*holder);

  const QList<RecordedRequest> sent = fake.requestsTo(QStringLiteral("/api/request-otp"));
  ASSERT_EQ(sent.size(), 1);
  // The whole body is compared, so any extra field in the request would fail as well as an
  // untrimmed address.
  EXPECT_EQ(bodyOf(sent[0]), (nlohmann::ordered_json{{"email", kAccountEmail.toStdString()}}));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // A new device has no token yet, and the request must not carry even an empty header for it.
  EXPECT_FALSE(sent[0].hasHeader("Authorization"));
  EXPECT_TRUE(console.contains(QStringLiteral("Received response with status 200")));
  EXPECT_TRUE(holder->state().codeStep());
  EXPECT_FALSE(holder->state().trackId.isEmpty());
  EXPECT_EQ(holder->state().resendSeconds, kResendSeconds);
  EXPECT_TRUE(feedback.shown.isEmpty());
}

TEST_F(SessionTest, CodeRequestFailuresShowInBothLanguages) {
  // Without an answer nothing is scripted and the fake service's own route handles the request.
  // Empty expected texts mean that no alert may appear, although the step does not advance either.
  struct Case {
    const char *name;
    QString email;
    std::optional<ScriptedAnswer> answer;
    QString ru;
    QString en;
  };
  const QString network = QStringLiteral("Нет соединения с сервером");
  const QString networkEn = QStringLiteral("No connection to the server");
  // The alert title tells the kinds of failure apart: a failure with a known meaning goes under
  // the error title in the app's language, while an unfamiliar refusal goes under the failure
  // title with the service's own words, untranslated in both languages. An HTML page from a
  // gateway counts as no connection, just like silence.
  const QList<Case> cases{
      {"no track id", kAccountEmail, ScriptedAnswer{.body = "{}"}, {}, {}},
      {"a track id that is no text", kAccountEmail, ScriptedAnswer{.body = R"({"track_id":5})"}, {}, {}},
      {"no local part", QStringLiteral("@example.com"), std::nullopt,
       QStringLiteral("alert Ошибка | Невалидный email"), QStringLiteral("alert Error | Invalid email")},
      {"no domain", QStringLiteral("owner@"), std::nullopt, QStringLiteral("alert Ошибка | Невалидный email"),
       QStringLiteral("alert Error | Invalid email")},
      {"502 with HTML", kAccountEmail,
       ScriptedAnswer{.status = 502, .body = "<html>Bad gateway</html>", .contentType = "text/html"},
       QStringLiteral("alert Ошибка | ") + network, QStringLiteral("alert Error | ") + networkEn},
      {"silence", kAccountEmail, ScriptedAnswer{.neverAnswer = true},
       QStringLiteral("alert Ошибка | ") + network, QStringLiteral("alert Error | ") + networkEn},
      {"another refusal", kAccountEmail, ScriptedAnswer{.status = 403, .body = R"({"error":"Вход закрыт"})"},
       QStringLiteral("alert Не удалось! | Вход закрыт"), QStringLiteral("alert Failed | Вход закрыт")},
  };
  for (const Case &c : cases) {
    for (const bool ru : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (ru ? " ru" : " en"));
      const Language language(ru);
      // A script stays in force until it is removed, so the previous case's answer goes first.
      // Otherwise the cases without a script would get it.
      fake.unscript("POST", QStringLiteral("/api/request-otp"));
      if (c.answer)
        fake.script("POST", QStringLiteral("/api/request-otp"), *c.answer);
      feedback.shown.clear();
      const auto holder = makeHolder();
      holder->updateEmail(c.email);
      // Returns when the button stops saving, after success and failure alike. The silent case
      // takes the full 1500 ms in each language.
      submitAndWait(*holder);
      const QString expected = ru ? c.ru : c.en;
      // The list is compared as a whole, so a second alert for the same failure would be caught.
      EXPECT_EQ(feedback.shown, expected.isEmpty() ? QStringList() : QStringList{expected});
      EXPECT_FALSE(holder->state().codeStep());
      EXPECT_EQ(holder->state().email, c.email) << "the step stays as it was";
    }
  }
}

TEST_F(SessionTest, RefusedCodesShowTheServiceReasonInBothLanguages) {
  enum class Attempt { wrong, afterFiveMisses, expired };
  // Runs one attempt from the start with a new holder and a new code, and returns the alerts of
  // its last submit. The language guard lives as long as the call, so it covers both the request
  // and the alert.
  const auto refusedWith = [this](Attempt attempt, bool ru) {
    const Language language(ru);
    const auto holder = makeHolder();
    holder->updateEmail(kAccountEmail);
    submitAndWait(*holder);
    const QString right = accounts.lastCode(kAccountEmail);
    // The service could hand out 000000 itself, and then another code has to play the wrong one.
    const QString wrong =
        right == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    // Runs for the lockout case alone: the condition is false at once for the others. After the
    // allowed number of misses even the right code is refused, which the final submit below
    // checks.
    for (int miss = 0; attempt == Attempt::afterFiveMisses && miss < FakeAccounts::kMaxMisses; ++miss) {
      holder->updateCode(wrong);
      submitAndWait(*holder);
    }
    // The misses raised alerts of their own. Just the answer to the last submit is to be returned.
    feedback.shown.clear();
    holder->updateCode(attempt == Attempt::wrong ? wrong : right);
    submitAndWait(*holder);
    EXPECT_TRUE(holder->state().codeStep());
    return feedback.shown;
  };
  EXPECT_EQ(refusedWith(Attempt::wrong, true), QStringList{"alert Ошибка | Неверный код"});
  EXPECT_EQ(refusedWith(Attempt::wrong, false), QStringList{"alert Error | Wrong code"});
  EXPECT_EQ(refusedWith(Attempt::afterFiveMisses, true),
            QStringList{"alert Ошибка | Слишком много попыток, запросите новый код"});
  EXPECT_EQ(refusedWith(Attempt::afterFiveMisses, false),
            QStringList{"alert Error | Too many attempts, request a new code"});
  // Set after the other attempts, because from here on each new code is already too old when it is
  // sent back. The right code is used, so its age is the one reason left for the refusal.
  accounts.setCodeLifetime(0ms);
  EXPECT_EQ(refusedWith(Attempt::expired, true), QStringList{"alert Ошибка | Код истёк, запросите новый"});
  EXPECT_EQ(refusedWith(Attempt::expired, false),
            QStringList{"alert Error | The code has expired, request a new one"});
  // Covers all six attempts together: none of them stored a token or left the sign-in screen.
  EXPECT_FALSE(runTask(tokens.read()));
  EXPECT_TRUE(navigations.isEmpty());
}

TEST_F(SessionTest, UnknownRefusalsAndMalformedAnswersReachTheFailureAlertAndStoreNothing) {
  // Each body is paired with a piece of text that the alert must contain. For a broken answer it
  // is the name of the first bad field, so a missing, empty or numeric token all point to "token",
  // and a user that is an array points to "user".
  const QList<std::pair<QByteArray, QString>> cases{
      {R"({"error":"Аккаунт заблокирован"})",
       QStringLiteral("Неизвестная ошибка входа: Аккаунт заблокирован")},
      {R"({"user":{"email":"a@b.c"}})", QStringLiteral("\"token\"")},
      {R"({"token":"","user":{"email":"a@b.c"}})", QStringLiteral("\"token\"")},
      {R"({"token":7,"user":{"email":"a@b.c"}})", QStringLiteral("\"token\"")},
      {R"({"token":"T"})", QStringLiteral("\"user\"")},
      {R"({"token":"T","user":[]})", QStringLiteral("\"user\"")},
      {R"({"token":"T","user":{"email":null}})", QStringLiteral("\"email\"")},
      {R"([1,2])", QStringLiteral("not a JSON object")},
  };
  for (const auto &[body, shown] : cases) {
    SCOPED_TRACE(body.toStdString());
    // The one body with an error field is a refusal; the others pretend success, so it is the
    // parsing that must reject them.
    const int status = body.contains("error") ? 403 : 200;
    fake.unscript("POST", QStringLiteral("/api/verify-otp"));
    fake.script("POST", QStringLiteral("/api/verify-otp"), ScriptedAnswer{.status = status, .body = body});
    const auto holder = makeHolder();
    // Moves the holder straight to the code step, so that no code request is needed and the
    // scripted check is the first answer it gets.
    holder->codeSent(QStringLiteral("track-1"));
    holder->updateCode(QStringLiteral("123456"));
    feedback.shown.clear();
    submitAndWait(*holder);
    ASSERT_EQ(feedback.shown.size(), 1);
    EXPECT_TRUE(feedback.shown[0].startsWith(QStringLiteral("alert Не удалось! | ")) ||
                feedback.shown[0].startsWith(QStringLiteral("alert Failed | ")))
        << feedback.shown[0].toStdString();
    EXPECT_TRUE(feedback.shown[0].contains(shown)) << feedback.shown[0].toStdString();
    // A token may be stored only after the whole answer has proved well formed: the cases with a
    // good token and a bad user would otherwise leave one behind.
    EXPECT_FALSE(runTask(tokens.read()));
    EXPECT_TRUE(secrets.values().isEmpty());
    EXPECT_FALSE(localMode.active());
  }
}

TEST_F(SessionTest, TheSignInFillsANewReplicaAndSignOutRemovesItAndTellsTheService) {
  // The data must be at the service before the sign-in, since the first fill of the replica is
  // what brings it to this device.
  seedAccount();
  const auto holder = makeHolder();
  signInThroughTheScreen(*holder);

  // The code check names this app and device.
  const QList<RecordedRequest> verify = fake.requestsTo(QStringLiteral("/api/verify-otp"));
  ASSERT_EQ(verify.size(), 1);
  const nlohmann::ordered_json appInfo = bodyOf(verify[0])["app_info"];
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$"))
                  .match(QString::fromStdString(appInfo["device_id"].get<std::string>()))
                  .hasMatch());
  // The id sent is the one kept in the preferences, so later sign-ins from this device can be told
  // to be the same device.
  EXPECT_EQ(QString::fromStdString(appInfo["device_id"].get<std::string>()),
            preferences.getString(kDeviceIdKey));
  EXPECT_EQ(appInfo["bundle_id"], "ostrel");
  EXPECT_EQ(appInfo["platform"], "windows");
  EXPECT_EQ(appInfo["app_version"], "0.1.0+7");
  EXPECT_EQ(bodyOf(verify[0])["code"], accounts.lastCode(kAccountEmail).toStdString());

  // Signed in: the seeded account is this device's replica, and its services run.
  EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(QLatin1Char('\n')).toStdString();
  // The stack is cleared, so going back cannot return to the sign-in screen.
  EXPECT_EQ(navigations, QStringList{"/ clearStack"});
  EXPECT_TRUE(console.contains(kAccountEmail + QStringLiteral(" signed in")));
  ASSERT_TRUE(localMode.active());
  ASSERT_NE(localMode.api(), nullptr);
  EXPECT_EQ(localMode.api()->actorId(), kAccountOwnerId);
  // T2 is the last row seeded, so its presence shows that the fill went through to the end before
  // the sign-in finished.
  EXPECT_TRUE(localMode.replica()->task(QStringLiteral("T2")));
  EXPECT_EQ(preferences.getBool(kLocalModeKey), true);
  EXPECT_TRUE(runTask(session.isLoggedIn()));
  EXPECT_FALSE(preferences.contains(kAuthTokenKey)) << "the token never goes to the preferences";
  // Copied now, because the sign-out empties the account's token at the service and the request is
  // compared with it later.
  const QString token = accounts.account(kAccountEmail).token;
  EXPECT_EQ(secrets.values().value(kAuthTokenKey), token);
  EXPECT_TRUE(logMessages().contains(kSignInLinePrefix + kAccountEmail));
  EXPECT_TRUE(logMessages().contains(QStringLiteral("startAll")));
  // The socket connects in the background after the sign-in returns. It must be open first, or its
  // closing below would prove nothing.
  ASSERT_TRUE(
      waitUntil([&] { return sync.engine() && !fake.sockets().isEmpty() && fake.sockets().last().open; }));

  // Sign-out, in its order.
  const QString path = localMode.replica()->path();
  const QString attachments = QFileInfo(path).dir().filePath(QStringLiteral("attachments"));
  // No attachment was downloaded, so the folder is made by hand to give the sign-out something to
  // remove.
  ASSERT_TRUE(QDir().mkpath(attachments));
  // A marker in the log: everything after it belongs to the sign-out, and the lines of the sign-in
  // stay out of the comparison.
  appLog.add(QStringLiteral("-- sign-out"));
  runTask(session.signOut());

  const QStringList messages = logMessages();
  const QStringList afterSignOut = messages.mid(messages.indexOf(QStringLiteral("-- sign-out")) + 1);
  // The exact list fixes the order: the sign-out is noted, then the agents stop, then the sync.
  // Agents stopped after the sync could still write changes that nobody would push.
  EXPECT_EQ(afterSignOut,
            (QStringList{kSignOutLine, QStringLiteral("stopAll выход из аккаунта"), kSyncStopLine}));
  // The last value published is 0, so the app's icon does not keep the count of an account that
  // has left.
  EXPECT_EQ(channel.callsOf(QStringLiteral("setBadge")).last().argument, QVariant(0));
  EXPECT_EQ(sync.engine(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return !fake.sockets().last().open; })) << "the live socket is closed";
  // SQLite keeps its write-ahead log and shared memory in files beside the database. They hold
  // account data too and would confuse a new database made at the same path.
  for (const QString &file : {path, path + "-wal", path + "-shm", attachments})
    EXPECT_FALSE(QFile::exists(file)) << file.toStdString();
  EXPECT_FALSE(localMode.active());
  EXPECT_EQ(preferences.getBool(kLocalModeKey), false);
  EXPECT_FALSE(preferences.contains(kReplicaAccountKey));
  EXPECT_FALSE(runTask(tokens.read()));
  EXPECT_TRUE(secrets.values().isEmpty());
  EXPECT_FALSE(runTask(session.isLoggedIn()));

  const QList<RecordedRequest> signOut = fake.requestsTo(QStringLiteral("/api/sign-out"));
  ASSERT_EQ(signOut.size(), 1);
  EXPECT_EQ(bodyOf(signOut[0]), (nlohmann::ordered_json{{"token", token.toStdString()}}));
  // The header carries the bare token without a scheme word. The token is gone locally by the end,
  // so the session has to take it out before clearing the storage.
  EXPECT_EQ(signOut[0].header("Authorization"), token.toUtf8());
  EXPECT_TRUE(accounts.account(kAccountEmail).token.isEmpty()) << "the service let the token die";
}

TEST_F(SessionTest, AFailedFirstFillSignsOutAndKeepsTheCodeStep) {
  seedAccount();
  // The code check succeeds and a token is issued, but the first pull fails. The sign-in then has
  // to be undone.
  fake.script("GET", QStringLiteral("/api/sync-pull"), ScriptedAnswer{.status = 500, .body = "{}"});
  const Language language(true);
  const auto holder = makeHolder();
  signInThroughTheScreen(*holder);

  EXPECT_EQ(feedback.shown, QStringList{"alert Ошибка | Нет соединения с сервером"});
  // Staying on the code step with code and track id intact lets the user press the button again
  // without asking for a new code.
  EXPECT_TRUE(holder->state().codeStep());
  EXPECT_EQ(holder->state().code, accounts.lastCode(kAccountEmail)) << "the code stays";
  EXPECT_FALSE(holder->state().trackId.isEmpty());
  EXPECT_TRUE(navigations.isEmpty());
  // The service had already issued a token, so it is told to drop it. Otherwise an unused session
  // would stay alive there.
  EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/sign-out")).size(), 1);
  EXPECT_FALSE(localMode.active());
  EXPECT_FALSE(runTask(tokens.read()));
}

TEST_F(SessionTest, AReplicaThatCannotBeOpenedSignsOutAndReachesTheFailureAlert) {
  // A file where the replica's folder should be: nothing can be opened under it.
  QFile blocker(dir.filePath(QStringLiteral("replicas")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // Guards the test itself: if replicas were stored elsewhere, the blocking file would be in
  // nobody's way and the sign-in would simply succeed.
  ASSERT_TRUE(localMode.replicaStoragePath(kAccountEmail).startsWith(blocker.fileName() + QLatin1Char('/')));
  const auto holder = makeHolder();
  signInThroughTheScreen(*holder);
  // Unlike a failed pull, this is a local error without a message of its own, so it comes under
  // the failure title. The language is not set here, hence both titles are accepted.
  ASSERT_EQ(feedback.shown.size(), 1);
  EXPECT_TRUE(feedback.shown[0].startsWith(QStringLiteral("alert Не удалось! | ")) ||
              feedback.shown[0].startsWith(QStringLiteral("alert Failed | ")));
  // The token was issued before the replica was opened, so this failure has to end the session at
  // the service as well.
  EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/sign-out")).size(), 1);
  EXPECT_FALSE(runTask(tokens.read()));
  EXPECT_TRUE(navigations.isEmpty());
}

TEST_F(SessionTest, AFailingSecureStoreKeepsTheTokenForThisRunOnly) {
  seedAccount();
  // Set before the sign-in, so the token meets a failing store at its first save.
  secrets.setFailing(true);
  const auto holder = makeHolder();
  signInThroughTheScreen(*holder);
  EXPECT_EQ(navigations, QStringList{"/ clearStack"});
  EXPECT_TRUE(runTask(session.isLoggedIn()));
  // A broken secure store must not make the token fall back to the preferences, where it would lie
  // in plain text.
  EXPECT_FALSE(preferences.contains(kAuthTokenKey));
  secrets.setFailing(false);
  // A second storage over the same two stores stands for the next start of the app: it sees what
  // was written down, but not what the first one held in memory.
  SecureTokenStorage restarted(secrets, preferences);
  EXPECT_FALSE(runTask(restarted.read())) << "gone after a restart";
}

TEST_F(SessionTest, SignOutWithoutATokenSendsNothingAndAFailingServiceIsOnlyPrinted) {
  runTask(session.signOut());
  EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/sign-out")).isEmpty());

  // The token is saved directly, without a sign-in, so this sign-out has neither a replica nor a
  // running sync to stop and must still work.
  runTask(tokens.save(QStringLiteral("tok-1")));
  fake.script("POST", QStringLiteral("/api/sign-out"),
              ScriptedAnswer{.status = 500, .body = R"({"error":"x"})"});
  runTask(session.signOut());
  EXPECT_TRUE(console.contains(QStringLiteral("sign-out on server failed: HTTP 500")));
  // The local sign-out is complete even though the service refused: being offline must not keep
  // anyone signed in.
  EXPECT_FALSE(runTask(tokens.read()));
  // The refusal's body holds a single letter x, and the whole console is searched for it. A new
  // console line with that letter on this path would fail the check as well.
  EXPECT_FALSE(console.join(QLatin1Char('\n')).contains(QLatin1Char('x'))) << "no body is printed";
}

TEST_F(SessionTest, AccountDeletionEndsTheSessionQuietly) {
  seedAccount();
  const auto holder = makeHolder();
  signInThroughTheScreen(*holder);
  // Counted after the sign-in, which publishes badges itself; what matters is that the deletion
  // adds none.
  const qsizetype badgeCalls = channel.callsOf(QStringLiteral("setBadge")).size();
  appLog.add(QStringLiteral("-- deletion"));
  runTask(session.deleteAccount());

  const QStringList messages = logMessages();
  // Compared with a sign-out, the line that announces it is absent and the reason given to the
  // agents differs; the sync stops in the same way.
  EXPECT_EQ(messages.mid(messages.indexOf(QStringLiteral("-- deletion")) + 1),
            (QStringList{QStringLiteral("stopAll удаление аккаунта"), kSyncStopLine}));
  // The account no longer exists at this point, so there is no session left to end at the service.
  EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/sign-out")).isEmpty());
  EXPECT_EQ(channel.callsOf(QStringLiteral("setBadge")).size(), badgeCalls) << "the badge was not stopped";
  EXPECT_FALSE(localMode.active());
  EXPECT_FALSE(runTask(tokens.read()));
}

TEST_F(SessionTest, SettingsSignOutLeavesTheSignInAloneAndDeletionPushesItOverTheScreens) {
  Router router{[](const QString &path) { return path; }};
  Navigator navigator{NavigatorParts{.router = router,
                                     .feedback = feedback,
                                     .replica = [] { return nullptr; },
                                     .api = [] { return nullptr; },
                                     .paneOpener = HomePaneOpener::instance(),
                                     .closePopups = [] {}}};
  // Lists the open pages from the bottom up, so a page pushed on top can be told from a stack that
  // was replaced.
  const auto locations = [&router] {
    QStringList found;
    for (const RouteMatch &page : router.pages())
      found << page.location;
    return found;
  };
  // The REST client reads the same token storage as the session, so it sees a saved or cleared
  // token at once.
  Ostrel service(fake.baseUrl(), std::make_shared<StorageTokenProvider>(tokens), {});

  router.go(QStringLiteral("/"));
  // Two pages deep, so that the checks below can tell whether the pages under the sign-in screen
  // survive.
  router.push(QStringLiteral("/logs"));
  runTask(tokens.save(QStringLiteral("tok-1")));
  fake.script("POST", QStringLiteral("/api/delete-account"), ScriptedAnswer{.status = 500, .body = "{}"});
  // The failure passes on to the caller, and the service is asked before anything local is
  // touched. The reverse order would sign the user out of an account that still exists.
  EXPECT_ANY_THROW(runTask(deleteAccountFromSettings(session, service, navigator)));
  EXPECT_EQ(runTask(tokens.read()), QStringLiteral("tok-1")) << "nothing local goes when the service refuses";
  EXPECT_EQ(locations(), (QStringList{"/", "/logs"}));

  fake.unscript("POST", QStringLiteral("/api/delete-account"));
  fake.script("POST", QStringLiteral("/api/delete-account"), ScriptedAnswer{.body = "{}"});
  runTask(deleteAccountFromSettings(session, service, navigator));
  // The sign-in page is put on top and the two pages below it stay.
  EXPECT_EQ(locations(), (QStringList{"/", "/logs", "/login"}));
  EXPECT_FALSE(runTask(tokens.read()));

  runTask(signOutFromSettings(session, navigator));
  // The same stack with the other action: all pages are replaced by the sign-in, so nothing of the
  // old account can be reached by going back. It works although the deletion has already removed
  // the token.
  EXPECT_EQ(locations(), QStringList{"/login"});
}

// Two people on one board through the app's sessions and the dev service program: the owner on
// two devices at once, the friend invited while it has an account or before it signs up.
class SharedBoardTest : public ::testing::TestWithParam<bool> {
protected:
  // False: the friend has an account when it is invited. True: the invitation goes to an address
  // without an account, which signs up afterwards.
  bool friendSignsUpLater() const { return GetParam(); }

  // A device signed in through the sign-in screen with the code the program printed, its first
  // fill done.
  std::unique_ptr<AppDevice> signedIn(const QString &email) {
    // The program answers from another process: the app's own time limit.
    auto device = std::make_unique<AppDevice>([this] { return service.baseUrl(); }, kLoginTimeLimit);
    // The holder is needed just for the sign-in and dies with this call; the returned device keeps
    // the session, the sync and the socket.
    const auto holder = device->makeHolder();
    device->signInThroughTheScreen(*holder, email,
                                   [this](const QString &address) { return service.codeFor(address); });
    EXPECT_EQ(device->navigations, QStringList{"/ clearStack"})
        << email.toStdString() << device->feedback.shown.join(QLatin1Char('\n')).toStdString();
    // A longer limit than in the other waits, since the first sync runs against another process.
    EXPECT_TRUE(waitUntil([&] { return device->synced(); }, 10s)) << email.toStdString();
    return device;
  }
  // The REST client as the device's project editor and attachments use it.
  static std::unique_ptr<Ostrel> cloudOf(AppDevice &device, const QString &baseUrl) {
    // The client keeps a reference to the device for its connection id and must not outlive it.
    // The id is asked for when it is needed, so a reconnected socket gives its new one.
    return std::make_unique<Ostrel>(baseUrl, std::make_shared<StorageTokenProvider>(device.tokens),
                                    [&device] { return device.socket.connectionId(); });
  }
  // The API exists while local mode is active, so the device must be signed in and stay so.
  static LocalOstrel &apiOf(AppDevice &device) { return *device.localMode.api(); }
  // Waits until each device is idle with its own ops pushed, after a pull that starts now.
  static void pullAgain(std::initializer_list<AppDevice *> devices) {
    // The devices are handled one after another in the order given. A device that writes has to
    // come before those that are to see, or not see, its changes.
    for (AppDevice *device : devices) {
      // A pull already running may have started before the change in question. Waiting for it to
      // end makes the poke start a new one.
      runTask(device->sync.engine()->idle());
      device->sync.engine()->poke();
      ASSERT_TRUE(waitUntil([&] { return device->synced(); }));
    }
  }

  // Declared before the service program that keeps its files in it, so the program is ended before
  // the folder is removed.
  QTemporaryDir dir;
  DevServiceProcess service{dir.filePath(QStringLiteral("service"))};
};

TEST_P(SharedBoardTest, AnInvitedFriendSharesTheBoardAndLosesItWithItsRole) {
  const QString base = service.baseUrl();
  const std::unique_ptr<AppDevice> laptop = signedIn(kAccountEmail);
  const std::unique_ptr<AppDevice> desktop = signedIn(kAccountEmail);
  // Each device has a token of its own, so signing in on the second one does not take over the
  // session of the first.
  ASSERT_NE(runTask(laptop->tokens.read()), runTask(desktop->tokens.read()));
  const QString owner = apiOf(*laptop).actorId();
  EXPECT_EQ(apiOf(*desktop).actorId(), owner) << "the second device takes the account's member";
  const std::unique_ptr<Ostrel> ownerCloud = cloudOf(*laptop, base);

  const QString projectId = runTask(apiOf(*laptop).createProject(
      ProjectData{.data = {.key = QStringLiteral("ABC"), .name = QStringLiteral("Доска")}}));
  const QString taskId = runTask(apiOf(*laptop).newTask(
      projectId, newUlid(), TaskData(QStringLiteral("Первая"), QString(), std::nullopt)));
  runTask(apiOf(*laptop).comment(taskId, QStringLiteral("Начало")));
  // The laptop's ops must be pushed and must have reached the desktop, so that later checks start
  // with both devices holding the same board.
  ASSERT_TRUE(waitUntil([&] { return laptop->synced() && desktop->localMode.replica()->task(taskId); }));

  // The project editor's calls: the friend is looked up, then invited.
  const QString friendEmail = QStringLiteral("friend@example.com");
  std::unique_ptr<AppDevice> pal;
  if (!friendSignsUpLater()) {
    pal = signedIn(friendEmail);
    // Blanks and capitals in the address typed must not hide an existing account. The result
    // carries the address in its stored form.
    const std::optional<OstrelUser> found =
        runTask(ownerCloud->checkUser(QStringLiteral(" Friend@Example.com ")));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->email, friendEmail);
  } else {
    // An unknown address gives an empty result and not an error, so the editor can still go on to
    // invite it.
    EXPECT_FALSE(runTask(ownerCloud->checkUser(friendEmail)));
  }
  // The same call serves both cases. For a friend without an account the role has to wait at the
  // service until the sign-up below.
  runTask(ownerCloud->inviteMember(projectId, friendEmail, ProjectRoleType::employee));
  if (friendSignsUpLater())
    pal = signedIn(friendEmail);
  // A reference into the friend's local mode: it holds while the friend stays signed in, which is
  // until the end of the test.
  Replica &palReplica = *pal->localMode.replica();
  // Project, task and comment can arrive in separate pulls, so all three are waited for. The count
  // of one also shows that the comment did not come twice.
  ASSERT_TRUE(waitUntil([&] {
    return palReplica.project(projectId) && palReplica.task(taskId) &&
           runTask(apiOf(*pal).getTaskComments(taskId)).size() == 1;
  }));
  const std::optional<MemberRow> ownerSeen = palReplica.member(owner);
  ASSERT_TRUE(ownerSeen);
  EXPECT_FALSE(ownerSeen->isOwner) << "the owner is another person on the friend's device";
  EXPECT_EQ(ownerSeen->email.value_or(QString()), kAccountEmail);
  EXPECT_NE(apiOf(*pal).actorId(), owner);

  // A file of the task reaches the friend as a member of its project.
  QFile bytes(dir.filePath(QStringLiteral("a.txt")));
  ASSERT_TRUE(bytes.open(QIODevice::WriteOnly) && bytes.write("bytes") == 5);
  bytes.close();
  const QString fileId = newUlid();
  // The bytes go to a URL asked for under the file's id, then the service is told that they are
  // there. Just after that is the file attached to the task, so that no device learns of an
  // attachment it cannot download yet.
  runTask(ownerCloud->upload(runTask(ownerCloud->getUploadFileUrl(QStringLiteral("a.txt"), fileId)),
                             bytes.fileName()));
  runTask(ownerCloud->fileUploaded(fileId));
  apiOf(*laptop).attachUploaded(fileId, taskId, std::nullopt, QStringLiteral("a.txt"), std::nullopt, 5,
                                std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return palReplica.attachment(fileId).has_value(); }));
  const std::unique_ptr<Ostrel> palCloud = cloudOf(*pal, base);
  QBuffer downloaded;
  downloaded.open(QIODevice::WriteOnly);
  // Downloaded with the friend's own token, so this passes on the friend's role in the project and
  // not on the owner's rights.
  runTask(palCloud->downloadFile(fileId, downloaded));
  EXPECT_EQ(downloaded.data(), "bytes");

  // The friend mentions the owner: both of the owner's devices count it, and their badges show
  // it, until one of them reads it.
  runTask(apiOf(*pal).comment(taskId, mentionLink(owner, ownerSeen->name) + QStringLiteral(" глянь")));
  // Both devices belong to one member, so one mention has to be counted on each of them through
  // the sync.
  for (AppDevice *device : {laptop.get(), desktop.get()}) {
    ASSERT_TRUE(waitUntil([&] { return apiOf(*device).unreadMentionCount(projectId) == 1; }));
    EXPECT_EQ(apiOf(*device).unreadCommentsOf(projectId, taskId), 1);
    EXPECT_TRUE(waitUntil([&] { return device->badges.lastPublished() > 0; }));
  }
  // Read on the laptop alone. The desktop's count can fall to 0 only if the read marks travel
  // through the sync too.
  apiOf(*laptop).markTaskCommentsRead(projectId, taskId);
  apiOf(*laptop).markTaskRead(projectId, taskId);
  for (AppDevice *device : {laptop.get(), desktop.get()}) {
    ASSERT_TRUE(waitUntil([&] { return apiOf(*device).unreadMentionCount(projectId) == 0; }));
    EXPECT_EQ(apiOf(*device).unreadCommentsOf(projectId, taskId), 0);
    EXPECT_TRUE(waitUntil([&] { return device->badges.lastPublished() == 0; }));
  }
  EXPECT_EQ(apiOf(*pal).unreadMentionCount(projectId), 0) << "the friend's own comment";

  // Removed, the friend gets nothing of the project any more: what it pushes there is dropped
  // and its file is refused.
  const QString palMember = apiOf(*pal).actorId();
  runTask(apiOf(*laptop).editProject(
      projectId, ProjectData{.data = {.key = QStringLiteral("ABC"), .name = QStringLiteral("Доска")},
                             .deleted_participants = {palMember}}));
  // A removed role stays in the replica as a row marked deleted, and that mark is how the friend's
  // device learns of the removal. Waiting for it makes sure that what follows is written after it.
  ASSERT_TRUE(waitUntil([&] { return palReplica.projectMember(projectId, palMember)->deleted; }));
  const QString later = runTask(apiOf(*laptop).newTask(
      projectId, newUlid(), TaskData(QStringLiteral("После"), QString(), std::nullopt)));
  // The write goes into the friend's own replica first and succeeds there; it is the service that
  // has to drop it when it is pushed.
  const QString sneaked = runTask(
      apiOf(*pal).newTask(projectId, newUlid(), TaskData(QStringLiteral("Тайком"), QString(), std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return desktop->localMode.replica()->task(later).has_value(); }));
  // Absence proves something just after a completed exchange. The friend comes first, so its push
  // has reached the service before the owner's devices pull.
  pullAgain({pal.get(), laptop.get(), desktop.get()});
  EXPECT_FALSE(palReplica.task(later)) << "nothing after the removal";
  EXPECT_FALSE(desktop->localMode.replica()->task(sneaked)) << "a push without a role is dropped";
  QBuffer refused;
  refused.open(QIODevice::WriteOnly);
  // The same client and file that worked above, so the lost role is what makes the difference.
  EXPECT_ANY_THROW(runTask(palCloud->downloadFile(fileId, refused)));
  for (AppDevice *device : {laptop.get(), desktop.get()}) {
    // The dropped push and the removal must not leave either device stuck with an op it cannot
    // push or without its session.
    EXPECT_TRUE(device->synced()) << "both of the owner's devices still sync";
    EXPECT_TRUE(runTask(device->session.isLoggedIn()));
  }
}

// Runs the whole scenario twice, with false and with true for the moment the friend signs up.
INSTANTIATE_TEST_SUITE_P(ExistingOrLater, SharedBoardTest, ::testing::Bool());

} // namespace
} // namespace ostrel
