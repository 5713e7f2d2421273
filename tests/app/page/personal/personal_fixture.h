#pragma once

// The Settings screen's holder over a real signed-in session on the fake service: local mode,
// sync and sign-out are the app's own; the bots are a recorder writing to the app log.

#include "app/app_info.h"
#include "app/local/theme_store.h"
#include "app/nav/navigation.h"
#include "app/nav/router.h"
#include "app/page/personal/personal_holder.h"
#include "app/session/session_fixture.h"
#include "platform/updater.h"
#include "platform/url_launcher.h"
#include "shared/ostrel.h"

#include <memory>

namespace ostrel::test {

// Short enough for tests, long enough that the steps of one burst fall inside it.
inline constexpr auto kShortReload = 150ms;

class PersonalFixture : public SessionFixture {
protected:
  std::unique_ptr<PersonalHolder> makePersonal() {
    return std::make_unique<PersonalHolder>(PersonalParts{
        .localMode = localMode,
        .cloud = [this]() -> Ostrel & { return *cloud; },
        .sync = sync,
        .stopAgents = [this](QString reason) -> QCoro::Task<> {
          appLog.add(QStringLiteral("stopAll ") + reason);
          co_return;
        },
        .startAgents = [this]() -> QCoro::Task<> {
          appLog.add(QStringLiteral("startAll"));
          co_return;
        },
        .session = session,
        .navigator = navigator,
        .theme = ThemeStore::instance(),
        .urls = urls,
        .updater = updater,
        .feedback = feedback,
        .appVersion = [] { return installedAppVersion(); },
        .reloadDelay = kShortReload,
    });
  }
  // Signs in through the sign-in screen's holder with the seeded account.
  void signIn() {
    seedAccount();
    const auto login = makeHolder();
    signInThroughTheScreen(*login);
    ASSERT_NE(localMode.api(), nullptr);
    feedback.shown.clear();
    scriptAccountRoutes();
  }
  // The account's REST answers the Settings screen asks for.
  void scriptAccountRoutes() {
    rescript(
        "GET", QStringLiteral("/api/whoami"),
        ScriptedAnswer{
            .body =
                R"({"id":"M-owner","email":"owner@example.com","name":"Owner","registered":true,"is_admin":false,"is_deleted":false})"});
    rescript("POST", QStringLiteral("/api/update-settings"), ScriptedAnswer{.body = R"({"id":"M-owner"})"});
    rescript("POST", QStringLiteral("/api/delete-account"), ScriptedAnswer{.body = "{}"});
  }
  // The route answers as told from now on.
  void rescript(const QByteArray &method, const QString &path, ScriptedAnswer answer) {
    fake.unscript(method, path);
    fake.script(method, path, std::move(answer));
  }
  QStringList locations() const {
    QStringList found;
    for (const RouteMatch &page : router.pages())
      found << page.location;
    return found;
  }
  // The app log's messages after the marker line.
  QStringList messagesAfter(const QString &marker) const {
    const QStringList messages = logMessages();
    return messages.mid(messages.lastIndexOf(marker) + 1);
  }

  Router router{[](const QString &path) { return path; }};
  Navigator navigator{NavigatorParts{.router = router,
                                     .feedback = feedback,
                                     .replica = [] { return nullptr; },
                                     .api = [] { return nullptr; },
                                     .paneOpener = HomePaneOpener::instance(),
                                     .closePopups = [] {}}};
  std::unique_ptr<Ostrel> cloud = std::make_unique<Ostrel>(
      fake.baseUrl(), std::make_shared<StorageTokenProvider>(tokens), Ostrel::ConnectionIdGetter{});
  FakeUrlLauncher urls;
  FakeUpdater updater;
};

} // namespace ostrel::test
