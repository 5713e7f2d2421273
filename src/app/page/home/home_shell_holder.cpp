/*
 * Tab choices, board openings and divider moves change the state here and then announce it through
 * one shared signal, unless the holder is closed. Opening the pane replaces the whole HomePane and
 * carries over only its generation, plus one, so fields not named fall back to their defaults.
 * While the split view is shown, an opener registered with HomePaneOpener leads paths into
 * openInPane; it is cleared when the split view goes or work is cancelled.
 */
#include "app/page/home/home_shell_holder.h"

#include "app/local/local_mode.h"
#include "app/nav/navigation.h"
#include "app/nav/router.h"
#include "app/page/home/home_shell_layout.h"
#include "shared/utils/task_key.h"

#include <QPointer>

#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

namespace ostrel {
namespace {

// Only a missing parameter gives no value; a present but empty one gives an empty string. Percent
// escapes are decoded, so "a%2Fb" comes out as "a/b".
std::optional<QString> commentIdOf(const QString &path) {
  const QUrlQuery query{QUrl(path)};
  if (!query.hasQueryItem(QStringLiteral("comment_id")))
    return std::nullopt;
  return query.queryItemValue(QStringLiteral("comment_id"), QUrl::FullyDecoded);
}

std::optional<QString> textOrNone(const QString &text) {
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

HomeShellHolder::HomeShellHolder(QObject *parent)
    : HomeShellHolder(
          Preferences::instance(),
          [](const QString &path) { return resolveTaskScreen(LocalMode::instance().replica(), path); },
          parent) {}

HomeShellHolder::HomeShellHolder(Preferences &preferences, TaskScreenResolver resolveTaskScreen,
                                 QObject *parent)
    : ScreenHolder(parent), m_preferences(preferences), m_resolveTaskScreen(std::move(resolveTaskScreen)) {}

HomeShellHolder::~HomeShellHolder() {
  // Called here because, once the base destructor runs, a virtual call no longer reaches this
  // class's cancelWork.
  close();
}

void HomeShellHolder::start(int initialTab, const QString &initialPath) {
  if (isClosed())
    return;
  // An index outside the three tabs moves to the nearest one, so 7 starts on settings, while onTab
  // ignores such an index.
  m_tab = HomeTab(std::clamp(initialTab, 0, 2));
  if (!m_visited.contains(m_tab))
    m_visited.append(m_tab);
  if (!initialPath.isEmpty()) {
    const QString path = m_resolveTaskScreen(initialPath);
    const QStringList segments = locationSegments(path);
    if (segments.value(0) == QLatin1String("bots")) {
      openBotsBoard();
    } else if (!segments.isEmpty()) {
      m_pane = HomePane{.open = true,
                        .key = segments.constFirst(),
                        .commentId = commentIdOf(path),
                        .archive = segments.value(1) == QLatin1String("archive"),
                        .generation = m_pane.generation + 1};
    }
  }
  if (const std::optional<double> stored = m_preferences.getDouble(kProjectsPaneWidthKey))
    m_projectsWidth = storedProjectsWidth(*stored);
  emitIfAlive();
}

QList<int> HomeShellHolder::visitedTabs() const {
  QList<int> tabs;
  for (const HomeTab tab : m_visited)
    tabs << int(tab);
  return tabs;
}

void HomeShellHolder::onTab(int index) {
  if (isClosed() || index < 0 || index > 2)
    return;
  m_tab = HomeTab(index);
  if (!m_visited.contains(m_tab))
    m_visited.append(m_tab);
  emitIfAlive();
}

void HomeShellHolder::openBoard(const QString &key, const QString &projectId) {
  openBoard(textOrNone(key), textOrNone(projectId));
}

void HomeShellHolder::openBoard(std::optional<QString> key, std::optional<QString> projectId) {
  if (isClosed())
    return;
  // A task key is cut down to its project's key only here; start and openInPane keep the path's
  // first segment as it is.
  if (key)
    key = parseTaskKey(*key).projectKey;
  m_pane = HomePane{.open = true,
                    .key = std::move(key),
                    .projectId = std::move(projectId),
                    .generation = m_pane.generation + 1};
  emitIfAlive();
}

void HomeShellHolder::openBotsBoard() {
  if (isClosed())
    return;
  m_pane = HomePane{.open = true, .bots = true, .generation = m_pane.generation + 1};
  emitIfAlive();
}

void HomeShellHolder::openInPane(const QString &path) {
  const QStringList segments = locationSegments(path);
  if (isClosed() || segments.isEmpty())
    return;
  // No entry in m_visited is needed, since that list begins with the tasks tab and nothing is
  // taken out of it.
  m_tab = HomeTab::tasks;
  m_pane = HomePane{.open = true,
                    .key = segments.constFirst(),
                    .commentId = commentIdOf(path),
                    .archive = segments.value(1) == QLatin1String("archive"),
                    .generation = m_pane.generation + 1};
  emitIfAlive();
}

void HomeShellHolder::autoSelectFirst(const QString &key, const QString &projectId) {
  // The conditions are tested when the timer fires, so a board opened in the meantime wins. With
  // `this` as context, the call is dropped if the holder is destroyed first.
  QTimer::singleShot(0, this, [this, key, projectId] {
    if (!isClosed() && !m_pane.open && !key.isEmpty())
      openBoard(key, projectId);
  });
}

void HomeShellHolder::archiveBack() {
  // The key and project are kept while archive and commentId return to their defaults, which is
  // what turns the archive back into the board.
  openBoard(m_pane.key, m_pane.projectId);
}

void HomeShellHolder::setSplitShown(bool shown) {
  if (isClosed())
    return;
  if (!shown) {
    HomePaneOpener::instance().clear(this);
    return;
  }
  // The guarded pointer turns a call made after the holder's end into a no-op.
  HomePaneOpener::instance().set(this, [self = QPointer<HomeShellHolder>(this)](const QString &path) {
    if (self)
      self->openInPane(path);
  });
}

void HomeShellHolder::dragTo(double width, double upper) {
  if (isClosed())
    return;
  // The minimum is applied last and therefore wins: width 300 with an upper limit of 200 becomes
  // 200, then 240.
  m_projectsWidth = std::max(kProjectsMinWidth, std::min(width, upper));
  emitIfAlive();
}

void HomeShellHolder::dragEnded() {
  // With no width chosen or stored nothing is written, so the default for the shell's size stays
  // in force.
  if (isClosed() || !m_projectsWidth)
    return;
  m_preferences.setDouble(kProjectsPaneWidthKey, *m_projectsWidth);
}

double HomeShellHolder::paneWidthFor(double available, double shellWidth) const {
  // A narrow window limits only the result, not the chosen width: 500 is shown as 320 when 700 is
  // available, and as 500 again once there is room.
  return projectsPaneWidth(m_projectsWidth, available, compactSplit(shellWidth));
}

void HomeShellHolder::cancelWork() {
  HomePaneOpener::instance().clear(this);
}

void HomeShellHolder::emitIfAlive() {
  if (!isClosed())
    emit stateChanged();
}

} // namespace ostrel
