// The app's own entry, restarting itself through the library's restart entry as the runner
// install dialog's restart button does: once the file named by OSTREL_RESTART_GATE exists, it is
// removed (so that the new copy does not restart again) and the restart runs.

#include "app/app_entry.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

namespace {

void restartAtTheGate() {
  // The app's folders are named after the executable: this one uses the app's.
  QCoreApplication::setApplicationName(QStringLiteral("ostrel"));
  auto *poll = new QTimer(QCoreApplication::instance());
  QObject::connect(poll, &QTimer::timeout, poll, [poll, gate = qEnvironmentVariable("OSTREL_RESTART_GATE")] {
    if (!QFile::exists(gate))
      return;
    poll->stop();
    QFile::remove(gate);
    ostrelAppRestart();
  });
  poll->start(10);
}

} // namespace

// Runs once the application object exists, inside the app's entry and before it reads its
// folders.
Q_COREAPP_STARTUP_FUNCTION(restartAtTheGate)

int main(int argc, char **argv) {
  return ostrelAppMain(argc, argv);
}
