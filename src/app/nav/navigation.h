#pragma once

#include "app/kit/feedback.h"
#include "app/nav/router.h"
#include "shared/local_ostrel.h"
#include "shared/replica/replica.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

namespace ostrel {

// The fixed routes' segments: a link whose first segment is one of them names no project.
inline const QStringList kFixedRouteSegments{QStringLiteral("login"),    QStringLiteral("intro"),
                                             QStringLiteral("personal"), QStringLiteral("inbox"),
                                             QStringLiteral("bots"),     QStringLiteral("logs")};

// The kind of device command the links handle.
inline const QString kRunStopCmd = QStringLiteral("run_stop");

// The project a board, task or archive link names; none for fixed routes and other shapes.
std::optional<QString> linkProjectKey(const QString &path);
// One segment without "-" that is not a fixed route.
bool isBoardLink(const QString &path);
// One segment with "-" that is not a fixed route.
bool isTaskLink(const QString &path);
// Two segments, the second "archive".
bool isArchiveLink(const QString &path);
// A task link whose number is not a decimal number: nothing is navigated for it.
bool isMalformedTaskLink(const QString &path);
// A closed or declined task's link becomes its archive link (keeping only "comment_id");
// anything else, and everything without an open replica, is returned unchanged.
QString resolveTaskScreen(const Replica *replica, const QString &path);
// Whether the top route (its location) shows a board: the inbox, the bots board, a board or
// task link, or an archive.
bool onBoardScreen(const QString &topLocation);
// Whether the replica already holds what the link points to.
bool deepLinkTargetReady(const Replica *replica, const QString &path);

// The process-wide hook through which the home shell opens a path in its side pane while its
// wide layout is shown; empty otherwise.
class HomePaneOpener {
public:
  using Open = std::function<void(const QString &path)>;
  static HomePaneOpener &instance();

  void set(const void *owner, Open open);
  // Clears the hook when `owner` set it last.
  void clear(const void *owner);
  bool isSet() const { return bool(m_open); }
  void open(const QString &path) const;

private:
  const void *m_owner = nullptr;
  Open m_open;
};

// What navigation works with; every reference outlives the navigator.
struct NavigatorParts {
  Router &router;
  Feedback &feedback;
  // The open replica and its data API; null when none.
  std::function<Replica *()> replica;
  std::function<LocalOstrel *()> api;
  HomePaneOpener &paneOpener;
  // Closes every dialog and popup over the pages.
  std::function<void()> closePopups;
};

// Every move between screens: `navigate` with an in-app path, and the device-command links.
class Navigator {
public:
  explicit Navigator(NavigatorParts parts);

  void navigate(const QString &path, bool clearStack = false, const QVariant &extra = {},
                bool replace = false);
  void navigateToArchive(const QString &key);
  // Closes the popups, then the page stack becomes the home screen alone.
  void popUntilProjects();
  // Handles a "/cmd/" link: "run-stop?task=KEY" asks to stop the run of the task's bot.
  void runDeviceCommand(const QString &path);

private:
  bool accountHasProject(const QString &key) const;
  // The device that hosts the bot performing the task; none when not found.
  std::optional<QString> performerHost(const QString &taskKey) const;

  NavigatorParts m_parts;
};

} // namespace ostrel
