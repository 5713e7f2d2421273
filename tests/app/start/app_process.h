#pragma once

// The app's executable started as a test's child on folders of its own under one root: its home,
// data and configuration folders, and the settings file and data folder the app keeps in them.

#include "app/app_info.h"
#include "app/start/instance_lock.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace ostrel::test {

// The executable's name names its folders.
inline const QString kAppName = QStringLiteral("ostrel");

inline QString appDataDir(const QString &root) {
  return root + QStringLiteral("/data/") + kAppOrganization + u'/' + kAppName;
}
inline QString appSettingsFile(const QString &root) {
  return root + QStringLiteral("/config/") + kAppOrganization + u'/' + kAppName + QStringLiteral(".conf");
}
// Where builds that named no organisation kept them.
inline QString legacyDataDir(const QString &root) {
  return root + QStringLiteral("/data/") + kAppName;
}
inline QString legacySettingsFile(const QString &root) {
  return root + QStringLiteral("/config/Unknown Organization/") + kAppName + QStringLiteral(".conf");
}

inline QString lockFileOf(const QString &root) {
  return appDataDir(root) + u'/' + kInstanceLockFileName;
}

// The process id the data folder's lock file names.
inline qint64 lockHolderOf(const QString &root) {
  QFile file(lockFileOf(root));
  return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().toLongLong() : 0;
}

// The test's own environment with the app's folders under `root`, offscreen.
inline QProcessEnvironment appEnvironment(const QString &root) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HOME"), root);
  env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
  return env;
}

inline void startApp(QProcess &app, const QProcessEnvironment &env,
                     const QString &program = build_paths::ostrelExecutable()) {
  app.setProcessEnvironment(env);
  app.start(program, {});
  ASSERT_TRUE(app.waitForStarted());
}

inline void stopApp(QProcess &app) {
  app.terminate();
  if (!app.waitForFinished(3000))
    app.kill();
  app.waitForFinished();
}

} // namespace ostrel::test
