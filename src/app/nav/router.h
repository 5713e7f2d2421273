#pragma once

#include "app/nav/route_match.h"

#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace ostrel {

// Wide: at least 1000 wide, or landscape and at least 720 wide.
bool isWideWindow(QSizeF size);
// The location's path segments (decoded; empty segments dropped, blank ones kept).
QStringList locationSegments(const QString &location);
// The screen name of a location: its segments joined by "/" after a leading "/", each task
// key ("ABC-12") named "task".
QString screenName(const QString &location);

// The app's one router: the route table, and the stack of pages it shows. Pages are matched
// again when the window's width class changes, so a board becomes the shell and back.
class Router : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QSizeF windowSize READ windowSize WRITE setWindowSize NOTIFY windowSizeChanged)
  Q_PROPERTY(bool wide READ wide NOTIFY wideChanged)
  Q_PROPERTY(QList<ostrel::RouteMatch> pages READ pages NOTIFY pagesChanged)

public:
  // Turns a closed task's location into its archive location (the navigation's rule).
  using TaskScreenResolver = std::function<QString(const QString &location)>;

  explicit Router(TaskScreenResolver resolveTaskScreen, QObject *parent = nullptr);

  // The app's router, over local mode's replica.
  static Router &instance();
  // QML's singleton is the app's router, owned by C++.
  static Router *create(QQmlEngine *, QJSEngine *);

  // The route table: the screen `location` shows with `extra` in a window of this class.
  RouteMatch match(const QString &location, const QVariant &extra = {}) const;
  static RouteMatch match(const QString &location, const QVariant &extra, bool wide,
                          const TaskScreenResolver &resolveTaskScreen);

  // The whole stack becomes this one location.
  Q_INVOKABLE void go(const QString &location, const QVariant &extra = {});
  Q_INVOKABLE void push(const QString &location, const QVariant &extra = {});
  // Pushes the page of type `page` with `params` as they are: it has no location, is matched
  // never again, and leaves the top location as it was.
  Q_INVOKABLE void pushPage(const QString &page, const QVariantMap &params);
  Q_INVOKABLE void replaceTop(const QString &location, const QVariant &extra = {});
  // Removes the top page unless it is the last; false then.
  Q_INVOKABLE bool pop();

  // The top page's location; "/" before the first `go`.
  QString topLocation() const;
  QList<RouteMatch> pages() const { return m_pages; }
  QSizeF windowSize() const { return m_windowSize; }
  void setWindowSize(QSizeF size);
  bool wide() const { return isWideWindow(m_windowSize); }

signals:
  void windowSizeChanged();
  void wideChanged();
  void pagesChanged();
  void pushed(const ostrel::RouteMatch &page);
  void popped();
  // The pages from index `from` on were replaced by `pages`.
  void rebuilt(int from, const QList<ostrel::RouteMatch> &pages);

private:
  struct Entry {
    QString location;
    QVariant extra;
    // A page pushed by its type.
    std::optional<RouteMatch> page;
  };
  RouteMatch matchEntry(const Entry &entry) const;
  void rebuildFrom(int from);

  TaskScreenResolver m_resolveTaskScreen;
  QList<Entry> m_entries;
  QList<RouteMatch> m_pages;
  QSizeF m_windowSize;
};

} // namespace ostrel
