#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace ostrel {

// The screens the routes build, by their QML type names.
namespace route_page {
inline const QString kLogin = QStringLiteral("LoginPage");
inline const QString kIntro = QStringLiteral("IntroPage");
inline const QString kHomeShell = QStringLiteral("HomeShell");
inline const QString kBoard = QStringLiteral("BoardPage");
inline const QString kLogs = QStringLiteral("LogsPage");
inline const QString kArchive = QStringLiteral("ArchivePage");
inline const QString kProjects = QStringLiteral("ProjectsPage");
// The router's own screen for a location that no route matches.
inline const QString kError = QStringLiteral("RouteErrorPage");
} // namespace route_page

// One location matched to its screen: the page's type and its parameters ("tab",
// "initialPath", "replay", "taskKey", "commentId", "projectId", "embedded", "bots"; each only
// where its screen takes it), whether the page's text is selectable only while it is on top,
// and the screen name of the location.
struct RouteMatch {
  Q_GADGET
  Q_PROPERTY(QString location MEMBER location)
  Q_PROPERTY(QString page MEMBER page)
  Q_PROPERTY(QVariantMap params MEMBER params)
  Q_PROPERTY(bool onlyTopSelection MEMBER onlyTopSelection)
  Q_PROPERTY(QString name MEMBER name)

public:
  QString location;
  QString page;
  QVariantMap params;
  bool onlyTopSelection = false;
  QString name;

  bool operator==(const RouteMatch &) const = default;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::RouteMatch)
