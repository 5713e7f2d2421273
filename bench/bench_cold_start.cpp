// The app's cold start at size: the `ostrel` executable started on a prepared data folder, signed
// in (a stored token, local mode on, the account's replica of the generated workspace), on a
// virtual display of its own; timed from the start of the process to its first shown window. The
// workspaces of 1000 and 50000 tasks take turns, so that the machine's load weighs on both alike.
// The service's address answers nothing: the start does not wait for it. Prints both medians and
// their ratio with its target.
#include "app/app_info.h"
#include "app/local/local_mode.h"
#include "app/token_storage.h"
#include "platform/preferences.h"

#include "generated_workspace.h"
#include "support/virtual_display.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ostrel {
namespace {

using namespace bench::generated;

const QString account = QStringLiteral("owner@example.org");
const QString appName = QStringLiteral("ostrel");

// A data folder as a signed-in user's last run left it.
class PreparedStart {
public:
  explicit PreparedStart(const Size &size) : size(size) {
    if (!m_root.isValid())
      throw std::runtime_error("no temporary folder");
    const QString dataDir = m_root.filePath(QStringLiteral("data/") + kAppOrganization + u'/' + appName);
    SettingsPreferences preferences(m_root.filePath(QStringLiteral("config/") + kAppOrganization + u'/' +
                                                    appName + QStringLiteral(".conf")));
    preferences.setString(kDeviceIdKey, localDevice);
    preferences.setString(kReplicaAccountKey, LocalMode::sanitizeAccountKey(account));
    preferences.setBool(kLocalModeKey, true);
    // The preferences' copy of the token, read when no Secret Service answers.
    preferences.setString(kAuthTokenKey, QStringLiteral("bench-token"));
    m_replica = dataDir + QStringLiteral("/replicas/") + LocalMode::sanitizeAccountKey(account) +
                QStringLiteral(".sqlite3");
    QDir().mkpath(QFileInfo(m_replica).path());
    generate(m_replica, size);
  }

  // Milliseconds from the process's start to its first shown window. The app is ended once its
  // start's copy of the replica is done, so that the copy weighs on no other start.
  double timeToWindow(const test::VirtualDisplay &display) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_root.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display.name());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("OSTREL_API_URL"), QStringLiteral("http://127.0.0.1:9"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer since;
    since.start();
    app.start(QStringLiteral(OSTREL_EXECUTABLE), {});
    if (!app.waitForStarted())
      throw std::runtime_error("the app did not start");
    double shown = -1;
    while (shown < 0) {
      if (app.state() == QProcess::NotRunning)
        throw std::runtime_error("the app ended before it showed a window");
      if (since.elapsed() > 120'000)
        throw std::runtime_error("no window within two minutes");
      if (!display.windows().shownBy(app.processId()).empty())
        shown = double(since.nsecsElapsed()) / 1e6;
      else
        QThread::msleep(2);
    }
    waitForTheBackup(since);
    app.terminate();
    if (!app.waitForFinished(10'000))
      app.kill();
    app.waitForFinished();
    return shown;
  }

  const Size size;

private:
  // The newest backup as large as the replica. The replica's own file does not change meanwhile:
  // the service answers nothing, so nothing is written.
  void waitForTheBackup(const QElapsedTimer &since) const {
    const QDir backups(QFileInfo(m_replica).dir().filePath(QStringLiteral("backups")));
    const qint64 size = QFileInfo(m_replica).size();
    while (since.elapsed() < 120'000) {
      const QFileInfoList copies =
          backups.entryInfoList({QStringLiteral("replica-*.sqlite3")}, QDir::Files, QDir::Time);
      if (!copies.isEmpty() && copies.constFirst().size() >= size)
        return;
      QThread::msleep(20);
    }
    throw std::runtime_error("the start's backup did not end within two minutes");
  }

  QTemporaryDir m_root;
  QString m_replica;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int run() {
  const test::VirtualDisplay display(std::chrono::seconds(20));
  if (display.failure()) {
    std::cerr << "bench_cold_start: " << display.failure()->toStdString() << std::endl;
    return 1;
  }
  const std::vector<int> sizes = bench::tiny() ? std::vector<int>{200, 1000} : std::vector<int>{1000, 50'000};
  const int rounds = bench::tiny() ? 1 : 5;
  std::vector<std::unique_ptr<PreparedStart>> starts;
  for (const int tasks : sizes)
    starts.push_back(std::make_unique<PreparedStart>(Size{tasks}));
  std::vector<std::vector<double>> times(starts.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < starts.size(); ++i)
      times[i].push_back(starts[i]->timeToWindow(display));
  }
  const double small = median(times.front()), large = median(times.back());
  std::cout << std::fixed << std::setprecision(0) << "cold start to the first shown window: " << sizes.front()
            << " tasks " << small << " ms, " << sizes.back() << " tasks " << large << " ms (medians of "
            << rounds << ")\n"
            << std::setprecision(2) << "cold start, " << sizes.back() << " / " << sizes.front()
            << " tasks: " << large / small << " (target <= 1.3)" << std::endl;
  return 0;
}

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  try {
    return ostrel::run();
  } catch (const std::exception &error) {
    std::cerr << "bench_cold_start: " << error.what() << std::endl;
    return 1;
  }
}
