/*
 * Matches locations to pages and keeps the stack of pages shown. m_entries holds what was asked
 * for and m_pages the match of the entry at the same index, so a change to one list needs the same
 * change in the other before a signal goes out. push, pushPage and pop touch only the top of both
 * lists; go, replaceTop and a change of width class run through rebuildFrom, which matches the
 * entries again. The static match gets the width and the resolver as arguments, so the route table
 * reads no router state.
 */
#include "app/nav/router.h"

#include "app/local/local_mode.h"
#include "app/nav/navigation.h"

#include <QQmlEngine>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace ostrel {
namespace {

const QString kCommentIdKey = QStringLiteral("comment_id");

// A missing key gives none, while a key without a value ("?replay=") gives an empty string.
std::optional<QString> queryValue(const QString &location, const QString &key) {
  const QUrlQuery query{QUrl(location)};
  if (!query.hasQueryItem(key))
    return std::nullopt;
  return query.queryItemValue(key, QUrl::FullyDecoded);
}

QString withLeadingSlash(const QString &location) {
  return location.startsWith(QLatin1Char('/')) ? location : QLatin1Char('/') + location;
}

// The location's "comment_id" becomes the page's "commentId": "/ABC-12?comment_id=7" inserts the
// string "7". Without the key nothing is inserted, not even an empty value.
void putCommentId(QVariantMap &params, const QString &location) {
  if (const auto commentId = queryValue(location, kCommentIdKey))
    params.insert(QStringLiteral("commentId"), *commentId);
}

RouteMatch page(const QString &location, const QString &type, QVariantMap params,
                bool onlyTopSelection = true) {
  return RouteMatch{.location = location,
                    .page = type,
                    .params = std::move(params),
                    .onlyTopSelection = onlyTopSelection,
                    .name = screenName(location)};
}

// In a wide window a board, archive or bots location opens in the shell's pane.
RouteMatch shellWithPane(const QString &location) {
  // The query stays in initialPath, so a comment id reaches the pane inside the location and not
  // as a param of its own.
  return page(location, route_page::kHomeShell,
              {{QStringLiteral("tab"), QStringLiteral("tasks")},
               {QStringLiteral("initialPath"), withLeadingSlash(location)}});
}

} // namespace

// 800x600 is wide, 800x900 is not, 1000x1400 is. A default QSizeF is -1 by -1, so the router
// counts as narrow until it gets a size.
bool isWideWindow(QSizeF size) {
  return size.width() >= 1000 || (size.width() > size.height() && size.width() >= 720);
}

// An invalid location gives the same empty list as "/", and match then shows the home shell for
// both.
QStringList locationSegments(const QString &location) {
  const QUrl url(location);
  if (!url.isValid())
    return {};
  return url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString screenName(const QString &location) {
  static const QRegularExpression taskKey(QStringLiteral("^[A-Za-z]+-[0-9]+$"));
  QStringList segments = locationSegments(location);
  // Only a whole segment counts as a key: "/ABC-12/archive?comment_id=7" gives "/task/archive",
  // and "/" stays "/".
  for (QString &segment : segments) {
    if (taskKey.match(segment).hasMatch())
      segment = QStringLiteral("task");
  }
  return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

Router::Router(TaskScreenResolver resolveTaskScreen, QObject *parent)
    : QObject(parent), m_resolveTaskScreen(std::move(resolveTaskScreen)) {}

Router &Router::instance() {
  // The lambda asks LocalMode for its replica at each match, not once when the router is built.
  static Router router(
      [](const QString &location) { return resolveTaskScreen(LocalMode::instance().replica(), location); });
  return router;
}

Router *Router::create(QQmlEngine *, QJSEngine *) {
  // The router is a function-local static. Without C++ ownership the QML engine would delete its
  // singleton object, which was never allocated with new.
  QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
  return &instance();
}

RouteMatch Router::match(const QString &location, const QVariant &extra) const {
  return match(location, extra, wide(), m_resolveTaskScreen);
}

RouteMatch Router::match(const QString &location, const QVariant &extra, bool wide,
                         const TaskScreenResolver &resolveTaskScreen) {
  // The order of the tests matters: the fixed words come before the last single-segment rule,
  // which takes any other word for a task key.
  const QStringList segments = locationSegments(location);
  // value(0) gives an empty string for an empty list, so `first` can be read before the empty case
  // is handled.
  const QString first = segments.value(0);
  const bool single = segments.size() == 1;

  if (single && first == QLatin1String("login"))
    return page(location, route_page::kLogin, {}, false);
  // Only "replay=1" gives true; a missing key compares unequal and gives false.
  if (single && first == QLatin1String("intro"))
    return page(
        location, route_page::kIntro,
        {{QStringLiteral("replay"), queryValue(location, QStringLiteral("replay")) == QStringLiteral("1")}},
        false);
  if (segments.isEmpty())
    return page(location, route_page::kHomeShell, {{QStringLiteral("tab"), QStringLiteral("tasks")}});
  if (single && first == QLatin1String("personal"))
    return page(location, route_page::kHomeShell, {{QStringLiteral("tab"), QStringLiteral("settings")}});
  if (single && first == QLatin1String("inbox"))
    return page(location, route_page::kBoard, {{QStringLiteral("embedded"), false}});
  if (single && first == QLatin1String("bots")) {
    if (wide)
      return shellWithPane(location);
    return page(location, route_page::kBoard,
                {{QStringLiteral("embedded"), false}, {QStringLiteral("bots"), true}});
  }
  if (single && first == QLatin1String("logs"))
    return page(location, route_page::kLogs, {}, false);

  if (segments.size() == 2 && segments.at(1) == QLatin1String("archive")) {
    if (wide)
      return shellWithPane(location);
    QVariantMap params{{QStringLiteral("taskKey"), first}, {QStringLiteral("embedded"), false}};
    putCommentId(params, location);
    return page(location, route_page::kArchive, std::move(params));
  }

  if (single) {
    // A blank segment such as "/%20" survives the split and is caught here, before it could pass
    // for a task key.
    if (first.trimmed().isEmpty())
      return page(location, route_page::kProjects, {});
    if (wide)
      return shellWithPane(location);
    QVariantMap params{{QStringLiteral("taskKey"), first}, {QStringLiteral("embedded"), false}};
    putCommentId(params, location);
    // Without a resolver the location stands for itself and, having one segment, leads to the
    // board. An answer of two segments, such as "/ABC-12/archive", picks the archive page; the
    // match still keeps the asked location, so a later match asks the resolver again.
    const QString resolved = resolveTaskScreen ? resolveTaskScreen(withLeadingSlash(location)) : location;
    if (locationSegments(resolved).size() == 2)
      return page(location, route_page::kArchive, std::move(params));
    // Only a string `extra` is taken as the project id, and only for this board.
    if (extra.typeId() == QMetaType::QString)
      params.insert(QStringLiteral("projectId"), extra.toString());
    return page(location, route_page::kBoard, std::move(params));
  }

  return page(location, route_page::kError, {{QStringLiteral("location"), location}}, false);
}

void Router::go(const QString &location, const QVariant &extra) {
  m_entries = {Entry{location, extra}};
  rebuildFrom(0);
}

void Router::push(const QString &location, const QVariant &extra) {
  m_entries.append(Entry{location, extra});
  m_pages.append(match(location, extra));
  emit pushed(m_pages.constLast());
  emit pagesChanged();
}

void Router::pushPage(const QString &page, const QVariantMap &params) {
  RouteMatch typed{.page = page, .params = params, .name = page};
  // The entry stores a copy of the page, which matchEntry hands back unchanged at each rebuild.
  // The copy must be made before `typed` is moved from below.
  m_entries.append(Entry{.page = typed});
  m_pages.append(std::move(typed));
  emit pushed(m_pages.constLast());
  emit pagesChanged();
}

void Router::replaceTop(const QString &location, const QVariant &extra) {
  if (m_entries.isEmpty()) {
    go(location, extra);
    return;
  }
  m_entries.last() = Entry{location, extra};
  rebuildFrom(m_entries.size() - 1);
}

bool Router::pop() {
  if (m_entries.size() <= 1)
    return false;
  m_entries.removeLast();
  m_pages.removeLast();
  emit popped();
  emit pagesChanged();
  return true;
}

QString Router::topLocation() const {
  // Pages pushed by type are skipped: with "/ABC-12" below such a page the answer is "/ABC-12".
  for (auto entry = m_entries.crbegin(); entry != m_entries.crend(); ++entry)
    if (!entry->page)
      return entry->location;
  return QStringLiteral("/");
}

RouteMatch Router::matchEntry(const Entry &entry) const {
  return entry.page ? *entry.page : match(entry.location, entry.extra);
}

void Router::setWindowSize(QSizeF size) {
  if (size == m_windowSize)
    return;
  // wide() is computed from m_windowSize, so the old class must be read before the size is
  // overwritten.
  const bool wasWide = wide();
  m_windowSize = size;
  emit windowSizeChanged();
  if (wasWide == wide())
    return;
  emit wideChanged();
  // Only the pages whose screen depends on the width class are built again.
  for (int i = 0; i < m_entries.size(); ++i) {
    // The first entry that matches differently starts the rebuild, and the pages above it go
    // along. With "/", "/ABC-12" and "/logs" the shell at 0 stays, and indexes 1 and 2 are
    // rebuilt.
    if (matchEntry(m_entries.at(i)) != m_pages.value(i)) {
      rebuildFrom(i);
      return;
    }
  }
}

void Router::rebuildFrom(int from) {
  m_pages.resize(from);
  for (int i = from; i < m_entries.size(); ++i)
    m_pages.append(matchEntry(m_entries.at(i)));
  emit rebuilt(from, m_pages.mid(from));
  emit pagesChanged();
}

} // namespace ostrel
