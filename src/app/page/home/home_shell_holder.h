#pragma once

#include "app/kit/screen_holder.h"
#include "app/page/home/home_shell_layout.h"
#include "platform/preferences.h"

#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace ostrel {

// The preference of the projects list's width in the split view.
inline const QString kProjectsPaneWidthKey = QStringLiteral("shell.projectsPaneWidth");

enum class HomeTab { tasks, bots, settings };

// What the side pane shows. Each opening counts one generation up, so an opening builds a
// fresh board even for the same key.
struct HomePane {
  Q_GADGET
  Q_PROPERTY(bool open MEMBER open)
  Q_PROPERTY(QString key READ keyText)
  Q_PROPERTY(QString projectId READ projectIdText)
  Q_PROPERTY(QString commentId READ commentIdText)
  Q_PROPERTY(bool archive MEMBER archive)
  Q_PROPERTY(bool bots MEMBER bots)
  Q_PROPERTY(int generation MEMBER generation)

public:
  bool open = false;
  // A project or task key; none is the personal board.
  std::optional<QString> key;
  std::optional<QString> projectId;
  std::optional<QString> commentId;
  bool archive = false;
  bool bots = false;
  int generation = 0;

  QString keyText() const { return key.value_or(QString()); }
  QString projectIdText() const { return projectId.value_or(QString()); }
  QString commentIdText() const { return commentId.value_or(QString()); }
  bool operator==(const HomePane &) const = default;
};

// The home shell's state: the tab shown, the tabs built so far, the side pane and the
// projects list's width in the split view.
class HomeShellHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int currentTab READ currentTab NOTIFY stateChanged)
  Q_PROPERTY(QList<int> visitedTabs READ visitedTabs NOTIFY stateChanged)
  Q_PROPERTY(ostrel::HomePane pane READ pane NOTIFY stateChanged)

public:
  // Turns a closed task's path into its archive path.
  using TaskScreenResolver = std::function<QString(const QString &path)>;

  // QML: over the app's preferences and local mode's replica.
  explicit HomeShellHolder(QObject *parent = nullptr);
  HomeShellHolder(Preferences &preferences, TaskScreenResolver resolveTaskScreen, QObject *parent = nullptr);
  ~HomeShellHolder() override;

  // Opens the initial path in the pane, then takes the stored width.
  Q_INVOKABLE void start(int initialTab, const QString &initialPath = QString());

  int currentTab() const { return int(m_tab); }
  QList<int> visitedTabs() const;
  bool visited(HomeTab tab) const { return m_visited.contains(tab); }
  HomePane pane() const { return m_pane; }
  std::optional<double> projectsWidth() const { return m_projectsWidth; }

  Q_INVOKABLE void onTab(int index);
  // The projects list's open-board operation: a task key opens its project's board.
  Q_INVOKABLE void openBoard(const QString &key, const QString &projectId);
  void openBoard(std::optional<QString> key, std::optional<QString> projectId);
  Q_INVOKABLE void openBotsBoard();
  // Ignored once closed and for a path without a segment.
  Q_INVOKABLE void openInPane(const QString &path);
  // The first project of a loaded list opens, after this frame, unless a pane is open.
  Q_INVOKABLE void autoSelectFirst(const QString &key, const QString &projectId);
  // The archive's back in the pane: the pane's board.
  Q_INVOKABLE void archiveBack();

  // The split view publishes the pane opener while it is shown.
  Q_INVOKABLE void setSplitShown(bool shown);
  // The divider: the width follows every move, kept between 240 and the upper limit (240
  // when the limit is below it); it is stored only at the drag's end.
  Q_INVOKABLE void dragTo(double width, double upper);
  Q_INVOKABLE void dragEnded();
  Q_INVOKABLE double paneWidthFor(double available, double shellWidth) const;
  // The shell's chrome at its size, and the divider's upper limit in a split view of
  // `available` width.
  Q_INVOKABLE bool railFor(double width, double height) const { return shellLayout(width, height).rail; }
  Q_INVOKABLE bool splitFor(double width, double height) const { return shellLayout(width, height).split; }
  Q_INVOKABLE double upperLimitFor(double available, double shellWidth) const {
    return splitUpperLimit(available, compactSplit(shellWidth));
  }

signals:
  void stateChanged();

protected:
  void cancelWork() override;

private:
  void emitIfAlive();

  Preferences &m_preferences;
  TaskScreenResolver m_resolveTaskScreen;
  HomeTab m_tab = HomeTab::tasks;
  QList<HomeTab> m_visited{HomeTab::tasks};
  HomePane m_pane;
  std::optional<double> m_projectsWidth;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::HomePane)
