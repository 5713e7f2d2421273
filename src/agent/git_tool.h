#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace ostrel {

// What one git command gave; its output is read as UTF-8.
struct GitOutput {
  bool started = false;
  int exitCode = -1;
  QString out;
  QString err;

  bool ok() const { return started && exitCode == 0; }
};

// Runs git directly (no shell) in `workingDir` and waits for it without a time limit.
QCoro::Task<GitOutput> runGit(QStringList arguments, QString workingDir);

} // namespace ostrel
