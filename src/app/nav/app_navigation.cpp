/*
 * Joins the navigation logic to the app's process-wide objects and offers it to QML. A call from
 * QML goes through the singleton to a detached task, which calls the one Navigator; that is built
 * on first use over the router, the overlay and the pane opener. The page table turns a route's
 * page type into the QML file to load.
 */
#include "app/nav/app_navigation.h"

#include "app/kit/app_overlay.h"
#include "app/local/local_mode.h"
#include "app/nav/route_match.h"
#include "shared/utils/run_detached.h"

#include <QHash>
#include <QQmlEngine>

namespace ostrel {
namespace {

// Runs a QML call under the detached-task guard, which hands a failure to the app log.
QCoro::Task<> guardedCall(std::function<void()> call) {
  // Because this is a coroutine, an exception from the call ends up in the task and does not
  // unwind into QML. The closure is taken by value, so it lives in the coroutine's own frame.
  call();
  co_return;
}

const QString kModuleRoot = QStringLiteral("qrc:/Ostrel/App/");

} // namespace

Navigator &appNavigator() {
  // The replica and the API are callbacks, so local mode is asked at the time of use and the
  // navigator keeps neither pointer.
  static Navigator navigator(NavigatorParts{
      .router = Router::instance(),
      .feedback = AppOverlay::instance(),
      .replica = [] { return LocalMode::instance().replica(); },
      .api = [] { return LocalMode::instance().api(); },
      .paneOpener = HomePaneOpener::instance(),
      .closePopups = [] { AppOverlay::instance().closeDialogs(); },
  });
  return navigator;
}

QUrl pageSource(const QString &page) {
  // A page type without an entry here gets the placeholder, so a new screen appears once it is
  // added to this table.
  static const QHash<QString, QString> built{
      {route_page::kHomeShell, QStringLiteral("page/home/qml/HomeShell.qml")},
      {route_page::kError, QStringLiteral("nav/qml/RouteErrorPage.qml")},
      {route_page::kIntro, QStringLiteral("page/intro/qml/IntroPage.qml")},
      {route_page::kLogs, QStringLiteral("page/logs/qml/LogsPage.qml")},
      {route_page::kLogin, QStringLiteral("page/login/qml/LoginRoutePage.qml")},
      {QStringLiteral("PersonalPage"), QStringLiteral("page/personal/qml/PersonalPage.qml")},
      {route_page::kProjects, QStringLiteral("page/projects/qml/ProjectsPage.qml")},
      {route_page::kBoard, QStringLiteral("page/board/qml/BoardPage.qml")},
      {route_page::kArchive, QStringLiteral("page/board/qml/ArchivePage.qml")},
      {QStringLiteral("AgentDetailsPage"), QStringLiteral("page/agent_details/qml/AgentDetailsPage.qml")},
      {QStringLiteral("AgentsPage"), QStringLiteral("page/bots/qml/AgentsPage.qml")},
  };
  return QUrl(kModuleRoot + built.value(page, QStringLiteral("nav/qml/PlaceholderPage.qml")));
}

AppNavigation &AppNavigation::instance() {
  static AppNavigation navigation;
  return navigation;
}

AppNavigation *AppNavigation::create(QQmlEngine *, QJSEngine *) {
  // The QML engine would otherwise own what a singleton factory returns and delete it, but this
  // object is a function-local static.
  QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
  return &instance();
}

void AppNavigation::navigate(const QString &path, bool clearStack) {
  runDetached(guardedCall([path, clearStack] { appNavigator().navigate(path, clearStack); }),
              QStringLiteral("navigate to ") + path);
}

void AppNavigation::navigateToArchive(const QString &key) {
  runDetached(guardedCall([key] { appNavigator().navigateToArchive(key); }),
              QStringLiteral("open the archive of ") + key);
}

void AppNavigation::popUntilProjects() {
  runDetached(guardedCall([] { appNavigator().popUntilProjects(); }), QStringLiteral("back to the projects"));
}

void AppNavigation::runDeviceCommand(const QString &path) {
  runDetached(guardedCall([path] { appNavigator().runDeviceCommand(path); }),
              QStringLiteral("device command ") + path);
}

} // namespace ostrel
