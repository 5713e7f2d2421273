#include "app/app_entry.h"

#include "app/main_window.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include <cstdio>

int ostrelAppMain(int argc, char **argv) {
  QGuiApplication application(argc, argv);
  QQmlApplicationEngine engine;
  if (!ostrel::loadMainWindow(engine)) {
    std::fputs("ostrel: the main window failed to load\n", stderr);
    return 1;
  }
  return QGuiApplication::exec();
}
