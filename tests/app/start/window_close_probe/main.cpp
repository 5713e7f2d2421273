// The app's own entry, closing its window as a window manager's close button does: once the
// window is exposed and the file named by OSTREL_CLOSE_GATE exists (the test makes it when the
// app is where it wants it), QWindow::close() sends the window its close event.

#include "app/app_entry.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

namespace {

void closeTheWindowAtTheGate() {
  // The app's folders are named after the executable: this one uses the app's.
  QCoreApplication::setApplicationName(QStringLiteral("ostrel"));
  auto *poll = new QTimer(QCoreApplication::instance());
  QObject::connect(poll, &QTimer::timeout, poll, [poll, gate = qEnvironmentVariable("OSTREL_CLOSE_GATE")] {
    if (!QFile::exists(gate))
      return;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
      if (window->isExposed()) {
        poll->stop();
        window->close();
        return;
      }
    }
  });
  poll->start(10);
}

} // namespace

// Runs once the application object exists, inside the app's entry and before it reads its
// folders.
Q_COREAPP_STARTUP_FUNCTION(closeTheWindowAtTheGate)

int main(int argc, char **argv) {
  return ostrelAppMain(argc, argv);
}
