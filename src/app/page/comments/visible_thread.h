#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

class OpenThreads;
class Router;

// Keeps a task's comment thread in the open threads exactly while the route page it was opened
// from is the top of the router's stack: a page pushed above takes it out, popping that page
// puts it back, and the marker's end takes it out for good. When the board sits in the home
// shell's pane, the shell is that page.
class VisibleThread : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString taskId READ taskId WRITE setTaskId NOTIFY taskIdChanged)
  // The opening page's place in the stack (its StackView index); -1 while unknown.
  Q_PROPERTY(int routeIndex READ routeIndex WRITE setRouteIndex NOTIFY routeIndexChanged)
  Q_PROPERTY(bool open READ open NOTIFY openChanged)

public:
  // QML's: the app's router and open threads.
  explicit VisibleThread(QObject *parent = nullptr);
  // Both must outlive the marker.
  VisibleThread(Router &router, OpenThreads &threads, QObject *parent = nullptr);
  ~VisibleThread() override;

  QString taskId() const { return m_taskId; }
  void setTaskId(const QString &taskId);
  int routeIndex() const { return m_routeIndex; }
  void setRouteIndex(int index);
  // The task is in the open threads through this marker.
  bool open() const { return m_open; }

signals:
  void taskIdChanged();
  void routeIndexChanged();
  void openChanged();

private:
  void update();
  void setOpen(bool open);

  Router &m_router;
  OpenThreads &m_threads;
  QString m_taskId;
  int m_routeIndex = -1;
  bool m_open = false;
};

} // namespace ostrel
