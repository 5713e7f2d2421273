// The Settings screen's holder after a real sign-in on the fake service: loading the profile,
// renaming, the reset of the local data, log-out and account deletion.

#include "personal_fixture.h"

#include "app/kit/save_button_holder.h"
#include "app/l10n/app_localizations.h"
#include "app/local/sync_service.h"
#include "app/page/personal/delete_account_holder.h"
#include "app/page/personal/support_address.h"
#include "app/support/qml_view.h"
#include "app/support/scoped_language.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ostrel {
namespace {

using namespace ostrel::test;

// Parses the recorded bytes in place. Malformed JSON throws and so fails the test, and the ordered
// type makes key order part of a comparison.
nlohmann::ordered_json bodyOf(const RecordedRequest &request) {
  return nlohmann::ordered_json::parse(request.body.constBegin(), request.body.constEnd());
}

using PersonalHolderTest = PersonalFixture;

// The emoji takes two UTF-16 units, so taking the first QChar would cut it in half. Leading spaces
// are skipped, and a blank name gives no letter.
TEST(PersonalTexts, AvatarLetterIsTheFirstCodePointUpperCased) {
  const std::vector<std::pair<QString, QString>> cases{
      {QStringLiteral("ёж"), QStringLiteral("Ё")},
      {QStringLiteral("  анна "), QStringLiteral("А")},
      {QStringLiteral("😀 smile"), QStringLiteral("😀")},
      {QStringLiteral("bob@x.io"), QStringLiteral("B")},
      {QStringLiteral("   "), QString()},
      {QString(), QString()},
  };
  for (const auto &[name, letter] : cases)
    EXPECT_EQ(avatarLetter(name), letter) << name.toStdString();
}

TEST(PersonalTexts, DisplayNameFallsBackToTheEmailAndLinksFollowTheLanguage) {
  OstrelUser user;
  user.email = QStringLiteral("ann@x.io");
  // A name of spaces alone counts as missing, so the email stands in; a real name is shown
  // trimmed.
  user.name = QStringLiteral("  ");
  EXPECT_EQ(personalDisplayName(user), QStringLiteral("ann@x.io"));
  user.name = QStringLiteral(" Анна ");
  EXPECT_EQ(personalDisplayName(user), QStringLiteral("Анна"));

  EXPECT_EQ(privacyPolicyUrl(true).toString(),
            QStringLiteral("https://ostrel.app/licence_agreements/policy_RU.html"));
  EXPECT_EQ(privacyPolicyUrl(false).toString(),
            QStringLiteral("https://ostrel.app/licence_agreements/policy_ENG.html"));
  EXPECT_EQ(supportMailUrl().toString(), QStringLiteral("mailto:") + supportEmailAddress());

  {
    // The block ends the Russian setting before the English one below begins.
    const Language language(true);
    EXPECT_EQ(
        logOutQuestion(3),
        QStringLiteral("Несинхронизированные локальные правки (3) при выходе пропадут. Всё равно выйти?"));
  }
  const Language language(false);
  EXPECT_EQ(
      logOutQuestion(3),
      QStringLiteral("You have 3 unsynced local changes — logging out will discard them. Log out anyway?"));
}

// The comparison forgives nothing: other case, a space on either side or one missing letter keeps
// deletion off.
TEST(DeleteAccountHolderTest, OnlyTheExactEmailEnablesDeletion) {
  DeleteAccountHolder holder;
  holder.setAccountEmail(QStringLiteral("ann@x.io"));
  const std::vector<std::pair<QString, bool>> cases{
      {QString(), false},
      {QStringLiteral("Ann@x.io"), false},
      {QStringLiteral("ann@x.io "), false},
      {QStringLiteral(" ann@x.io"), false},
      {QStringLiteral("ann@x.i"), false},
      {QStringLiteral("ann@x.io"), true},
  };
  for (const auto &[typed, enabled] : cases) {
    // One holder takes all the inputs in turn, so the final match also shows that earlier refusals
    // leave nothing behind.
    holder.setTyped(typed);
    EXPECT_EQ(holder.canDelete(), enabled) << typed.toStdString();
  }
}

TEST_F(PersonalHolderTest, NothingLoadsWithoutTheDataApiAndTheOwnerReadySignalLoadsTheUser) {
  // Created and started before sign-in on purpose: with no local api, both the start and the
  // explicit fetch must end without a state and without an alert.
  const auto holder = makePersonal();
  holder->start();
  runTask(holder->fetchWhoami());
  EXPECT_FALSE(holder->state());
  EXPECT_TRUE(feedback.shown.isEmpty());

  // The holder is not asked again after this; the sign-in alone has to make it load.
  signIn();
  ASSERT_TRUE(waitUntil([&] { return holder->state().has_value(); }));
  EXPECT_EQ(holder->state()->user.id, kAccountOwnerId);
  EXPECT_EQ(holder->state()->displayName(), QStringLiteral("Owner"));
  EXPECT_EQ(holder->state()->letter(), QStringLiteral("O"));
  EXPECT_EQ(holder->footer(), QStringLiteral("Ostrel 0.1.0+7"));
}

TEST_F(PersonalHolderTest, MemberChangesReloadOnceAfterTheLastAndOtherChangesNever) {
  signIn();
  // Only this test's own writes reach the change stream.
  sync.stop();
  const auto holder = makePersonal();
  // Each state change is counted as one load, beginning with the one from start().
  int loads = 0;
  QObject::connect(holder.get(), &PersonalHolder::stateChanged, [&loads] { ++loads; });
  holder->start();
  ASSERT_TRUE(waitUntil([&] { return loads == 1; }));

  LocalOstrel &api = *localMode.api();
  // A comment changes no member, so it must not add to the count.
  runTask(api.comment(QStringLiteral("T1"), QStringLiteral("не член команды")));
  for (int i = 1; i <= 3; ++i) {
    api.setMemberRules(kAccountOwnerId, QStringLiteral("правило %1").arg(i));
    // The pauses are shorter than the 150 ms reload delay, so each change restarts it. The check
    // after the loop comes about 30 ms after the last change, too early for a reload.
    QTest::qWait(30);
  }
  EXPECT_EQ(loads, 1) << "no reload before the delay after the last member change";
  ASSERT_TRUE(waitUntil([&] { return loads == 2; }));
  // Waits two full delays, so a surplus reload from the burst would have shown up by then.
  QTest::qWait(int(kShortReload.count()) * 2);
  EXPECT_EQ(loads, 2);

  // This change starts a delay that is still running when the holder closes. Closing has to cancel
  // it, and also cut off the owner-ready signal sent next.
  api.setMemberRules(kAccountOwnerId, QStringLiteral("после закрытия"));
  holder->close();
  emit localMode.ownerReady();
  QTest::qWait(int(kShortReload.count()) * 2);
  EXPECT_EQ(loads, 2) << "nothing reaches a closed holder";
}

TEST_F(PersonalHolderTest, RenameSendsTheTrimmedNameAndAFailureKeepsTheOldOne) {
  signIn();
  const Language language(false);
  const auto holder = makePersonal();
  holder->start();
  ASSERT_TRUE(waitUntil([&] { return holder->state().has_value(); }));

  // Trimming leaves nothing here, so the rename has to stop before the request.
  runTask(holder->renameTo(QStringLiteral("   ")));
  EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/update-settings")).isEmpty())
      << "a blank name sends nothing";

  runTask(holder->renameTo(QStringLiteral("  Новое имя ")));
  const QList<RecordedRequest> sent = fake.requestsTo(QStringLiteral("/api/update-settings"));
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(bodyOf(sent[0]), (nlohmann::ordered_json{{"name", "Новое имя"}}));
  // The scripted answer carries only an id, so the new name on show cannot come from its body.
  EXPECT_EQ(holder->state()->displayName(), QStringLiteral("Новое имя"));
  EXPECT_EQ(holder->state()->user.id, kAccountOwnerId);
  EXPECT_EQ(feedback.shown, QStringList{"notice Saved"});

  feedback.shown.clear();
  rescript("POST", QStringLiteral("/api/update-settings"), ScriptedAnswer{.status = 500, .body = "{}"});
  // A failed rename shows its alert and also throws, so that the caller learns of it. The state
  // keeps the last name the service accepted.
  EXPECT_ANY_THROW(runTask(holder->renameTo(QStringLiteral("Третье"))));
  EXPECT_EQ(holder->state()->displayName(), QStringLiteral("Новое имя"));
  ASSERT_EQ(feedback.shown.size(), 1);
  EXPECT_TRUE(feedback.shown[0].startsWith(QStringLiteral("alert Failed | ")))
      << feedback.shown[0].toStdString();
}

// Needs no sign-in: the support address and the policy link do not depend on an account.
TEST_F(PersonalHolderTest, ContactUsOpensMailOrCopiesTheAddress) {
  const Language language(true);
  const auto holder = makePersonal();
  holder->contactSupport();
  EXPECT_EQ(urls.opened(), QList<QUrl>{supportMailUrl()});
  EXPECT_TRUE(feedback.shown.isEmpty());

  // Two ways to have no mail program: the launcher reports the link as not handled, or it fails
  // with an error. Both must end in the same copy and notice.
  for (const bool failing : {false, true}) {
    feedback.shown.clear();
    // Cleared on each pass, or the second could succeed on the address the first one copied.
    QGuiApplication::clipboard()->clear();
    urls.setHandled(false);
    if (failing)
      urls.setFailure(QStringLiteral("нет рабочего стола"));
    holder->contactSupport();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), supportEmailAddress());
    EXPECT_EQ(feedback.shown, QStringList{"notice Почтовая программа не нашлась — адрес скопирован"});
  }

  // Puts the launcher back in order, since the failure set in the loop would last.
  urls.setFailure({});
  urls.setHandled(true);
  holder->openPrivacyPolicy();
  // The earlier mail links are still in the list, so only the last entry is compared.
  ASSERT_TRUE(waitUntil([&] { return urls.opened().last() == privacyPolicyUrl(true); }));
}

TEST_F(PersonalHolderTest, AResetOfflineChangesNothing) {
  signIn();
  // Swaps in a client for a local port where no service is expected to answer. It is done after
  // sign-in, which needs the fake service; the holder fetches the client through a callback, so it
  // gets this one.
  cloud =
      std::make_unique<Ostrel>(QStringLiteral("http://127.0.0.1:1"),
                               std::make_shared<StorageTokenProvider>(tokens), Ostrel::ConnectionIdGetter{});
  const Language language(true);
  const auto holder = makePersonal();
  // A marker line: messagesAfter() returns only what was logged later, which leaves out the
  // sign-in's own messages.
  appLog.add(QStringLiteral("-- reset"));
  runTask(holder->resetLocalDataSteps());

  ASSERT_EQ(feedback.shown.size(), 1);
  EXPECT_TRUE(feedback.shown[0].startsWith(QStringLiteral("alert Не удалось! | ")))
      << feedback.shown[0].toStdString();
  EXPECT_GT(feedback.shown[0].size(), QStringLiteral("alert Не удалось! | ").size())
      << "the error's text is shown";
  EXPECT_FALSE(holder->resetting());
  // The bots' recorder writes to this log, so an empty list shows that the reset gave up before
  // stopping them.
  EXPECT_EQ(messagesAfter(QStringLiteral("-- reset")), QStringList{}) << "no bot and no sync was stopped";
  EXPECT_NE(sync.engine(), nullptr);
  ASSERT_NE(localMode.api(), nullptr);
  // The seeded task is still there, so the old replica was not wiped before the failure.
  EXPECT_TRUE(localMode.replica()->task(QStringLiteral("T2")));
}

TEST_F(PersonalHolderTest, AResetRebuildsTheReplicaAndTheHolderFollowsTheNewOne) {
  signIn();
  const Language language(false);
  const auto holder = makePersonal();
  holder->start();
  ASSERT_TRUE(waitUntil([&] { return holder->state().has_value(); }));
  appLog.add(QStringLiteral("-- reset"));

  bool progressShown = false;
  // The flag is false again by the time the reset returns, so the handler remembers having seen it
  // set.
  QObject::connect(holder.get(), &PersonalHolder::resettingChanged,
                   [&] { progressShown = progressShown || holder->resetting(); });
  runTask(holder->resetLocalDataSteps());

  EXPECT_TRUE(progressShown);
  EXPECT_FALSE(holder->resetting());
  EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/whoami")).size(), 1);
  const QStringList after = messagesAfter(QStringLiteral("-- reset"));
  ASSERT_FALSE(after.isEmpty());
  // The bots stop before anything else is logged and start again as the last step; what sync logs
  // in between is left open.
  EXPECT_EQ(after.first(), QStringLiteral("stopAll ") + kResetLocalDataReason);
  EXPECT_EQ(after.last(), QStringLiteral("startAll"));
  EXPECT_EQ(feedback.shown, QStringList{"notice Local data rebuilt"});
  // A successful reset opens no page, so the user stays where they were.
  EXPECT_TRUE(router.pages().isEmpty());
  ASSERT_NE(localMode.api(), nullptr);
  EXPECT_NE(sync.engine(), nullptr);
  EXPECT_TRUE(localMode.replica()->task(QStringLiteral("T2")));

  // The owner-ready signal of the refill wired the new replica: its member changes reload.
  sync.stop();
  int loads = 0;
  QObject::connect(holder.get(), &PersonalHolder::stateChanged, [&loads] { ++loads; });
  // Lets a reload left over from the refill finish, then clears the count, so that only the change
  // below is measured.
  QTest::qWait(int(kShortReload.count()));
  loads = 0;
  // The api is fetched again here, because the reset replaced the one from before.
  localMode.api()->setMemberRules(kAccountOwnerId, QStringLiteral("новая реплика"));
  ASSERT_TRUE(waitUntil([&] { return loads == 1; }));
}

TEST_F(PersonalHolderTest, AResetWhoseFillFailsEndsOnTheSignInScreenAlone) {
  signIn();
  router.go(QStringLiteral("/personal"));
  // Two pages are open, so the check below shows that the whole stack is replaced and there is
  // nothing to go back to.
  router.push(QStringLiteral("/logs"));
  const auto holder = makePersonal();
  // Only the pull fails. The whoami route still answers, so the reset gets past its first request
  // and breaks during the refill.
  fake.script("GET", QStringLiteral("/api/sync-pull"), ScriptedAnswer{.status = 500, .body = "{}"});
  runTask(holder->resetLocalDataSteps());

  EXPECT_EQ(locations(), QStringList{"/login"});
  EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(QLatin1Char('\n')).toStdString();
  EXPECT_FALSE(holder->resetting());
  // The bots are started again even though the refill failed.
  EXPECT_TRUE(logMessages().contains(QStringLiteral("startAll")));
}

TEST_F(PersonalHolderTest, LogOutAsksOnlyWithUnsyncedChangesAndEndsOnTheSignInScreen) {
  signIn();
  router.go(QStringLiteral("/personal"));
  const auto holder = makePersonal();
  // The sign-in itself leaves changes to push; until they are gone, the question would count them.
  ASSERT_TRUE(waitUntil([&] { return sync.pendingOps() == 0; }));
  EXPECT_EQ(holder->logOutQuestion(), QString()) << "nothing to lose: no question";

  // With sync stopped the three comments stay pending, which gives the 3 in both texts.
  sync.stop();
  for (int i = 1; i <= 3; ++i)
    runTask(localMode.api()->comment(QStringLiteral("T1"), QStringLiteral("правка %1").arg(i)));
  {
    // One holder answers in both languages, so the text is built at the time of the call.
    const Language language(true);
    EXPECT_EQ(
        holder->logOutQuestion(),
        QStringLiteral("Несинхронизированные локальные правки (3) при выходе пропадут. Всё равно выйти?"));
  }
  {
    const Language language(false);
    EXPECT_EQ(
        holder->logOutQuestion(),
        QStringLiteral("You have 3 unsynced local changes — logging out will discard them. Log out anyway?"));
  }

  // These steps do not ask anything themselves: they go ahead with three changes pending, so the
  // caller has to put the question first.
  runTask(holder->logOutSteps());
  EXPECT_EQ(locations(), QStringList{"/login"});
  EXPECT_FALSE(localMode.active());
  // Log-out ends both sides of the session: the stored token is gone and the service got one
  // sign-out request.
  EXPECT_FALSE(runTask(tokens.read()));
  EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/sign-out")).size(), 1);
}

TEST_F(PersonalHolderTest, DeletionKeepsEverythingWhenRefusedAndPushesTheSignInScreenOverSettings) {
  signIn();
  router.go(QStringLiteral("/personal"));
  const auto holder = makePersonal();
  // Counts the signal that tells the dialog to close; a refusal must not send it.
  int deleted = 0;
  QObject::connect(holder.get(), &PersonalHolder::accountDeleted, [&deleted] { ++deleted; });

  rescript("POST", QStringLiteral("/api/delete-account"), ScriptedAnswer{.status = 500, .body = "{}"});
  SaveButtonHolder button;
  holder->deleteAccount(&button);
  // The button leaving its saving state marks the end of the attempt, so the checks below see its
  // final result.
  ASSERT_TRUE(waitUntil([&] { return !button.saving(); }));
  ASSERT_EQ(feedback.shown.size(), 1);
  EXPECT_TRUE(feedback.shown[0].startsWith(QStringLiteral("alert "))) << feedback.shown[0].toStdString();
  EXPECT_EQ(deleted, 0) << "the dialog stays";
  EXPECT_TRUE(localMode.active());
  // The token must survive a refusal, or the user would be locked out of an account that still
  // exists.
  EXPECT_TRUE(runTask(tokens.read()));
  EXPECT_EQ(locations(), QStringList{"/personal"});

  rescript("POST", QStringLiteral("/api/delete-account"), ScriptedAnswer{.body = "{}"});
  appLog.add(QStringLiteral("-- deletion"));
  // The same button is used again, so a refused attempt has to leave it usable.
  holder->deleteAccount(&button);
  ASSERT_TRUE(waitUntil([&] { return deleted == 1; }));
  const QList<RecordedRequest> sent = fake.requestsTo(QStringLiteral("/api/delete-account"));
  // The refused request is counted too, so the accepted one is at index 1.
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(bodyOf(sent[1]), nlohmann::ordered_json::object());
  // Here the sign-in screen lies on top of Settings, unlike after a log-out, where it is the only
  // page.
  EXPECT_EQ(locations(), (QStringList{"/personal", "/login"}));
  // The bots are stopped before anything else is logged, and the reason says why.
  EXPECT_EQ(messagesAfter(QStringLiteral("-- deletion")).first(),
            QStringLiteral("stopAll удаление аккаунта"));
  EXPECT_FALSE(localMode.active());
  EXPECT_FALSE(runTask(tokens.read()));
}

TEST_F(PersonalHolderTest, ThemeUpdateIntroAndLogsActions) {
  // The theme store is one instance for the whole process, so a mode set here would otherwise
  // carry over into other tests.
  test::LookRestorer look;
  const auto holder = makePersonal();
  holder->setThemeMode(QStringLiteral("dark"));
  EXPECT_EQ(ThemeStore::instance().mode(), ThemeMode::dark);
  EXPECT_EQ(holder->themeMode(), QStringLiteral("dark"));
  holder->setThemeMode(QStringLiteral("blue"));
  EXPECT_EQ(ThemeStore::instance().mode(), ThemeMode::dark) << "an unknown mode changes nothing";

  holder->checkForUpdates();
  // The check runs on after the call returns, so its effect is awaited. The exact list also rules
  // out a second check.
  ASSERT_TRUE(waitUntil([&] { return updater.calls() == QList<QString>{"check"}; }));
  updater.setFailure(QStringLiteral("нет ленты"));
  holder->checkForUpdates();
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  // Only the end is compared: the updater's error text must reach the user, whatever heading
  // stands before it.
  EXPECT_TRUE(feedback.shown[0].endsWith(QStringLiteral("нет ленты"))) << feedback.shown[0].toStdString();

  router.go(QStringLiteral("/personal"));
  holder->showIntro();
  EXPECT_EQ(locations(), (QStringList{"/personal", "/intro?replay=1"}));
  // Closes the intro, so that the logs page is opened from Settings as well.
  router.pop();
  holder->showLogs();
  EXPECT_EQ(locations(), (QStringList{"/personal", "/logs"}));
}

} // namespace
} // namespace ostrel
