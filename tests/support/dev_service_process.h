#pragma once

#include "support/build_paths.h"
#include "support/wait_until.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace ostrel::test {

// The dev service program, started on a folder of its own and read line by line: it prints where
// it listens, each sign-in code it issues and what it did for the console's options.
class DevServiceProcess {
public:
  explicit DevServiceProcess(const QString &folder, const QStringList &options = {}) {
    m_process.setProgram(build_paths::devServiceExecutable());
    m_process.setArguments(QStringList{folder} + options);
    m_process.start();
  }
  ~DevServiceProcess() {
    m_process.kill();
    m_process.waitForFinished();
  }
  DevServiceProcess(const DevServiceProcess &) = delete;
  DevServiceProcess &operator=(const DevServiceProcess &) = delete;

  // The next line it prints; empty when none comes.
  QString nextLine() {
    waitUntil([this] { return m_process.canReadLine(); });
    return QString::fromUtf8(m_process.readLine()).trimmed();
  }

  // Its address, from the first line it prints.
  QString baseUrl() {
    if (m_baseUrl.isEmpty())
      m_baseUrl = nextLine().section(QLatin1Char(' '), 2);
    return m_baseUrl;
  }
  // The rest of the next line that starts with the prefix, skipping other lines; empty when none
  // comes.
  QString lineAfter(const QString &prefix) {
    for (QString line = nextLine(); !line.isEmpty(); line = nextLine()) {
      if (line.startsWith(prefix))
        return line.mid(prefix.size());
    }
    return {};
  }
  // The code it printed for the e-mail.
  QString codeFor(const QString &email) {
    return lineAfter(QStringLiteral("code for ") + email + QStringLiteral(": "));
  }
  bool waitForExit() { return m_process.waitForFinished(10'000) && m_process.exitCode() == 0; }

private:
  QProcess m_process;
  QString m_baseUrl;
};

} // namespace ostrel::test
