#pragma once

#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

namespace ostrel {

// The app's own event log: the newest lines in memory and every line appended to
// "logs/app.log" under the application-support folder, which is kept from growing without
// bound. One process-wide instance in the app; tests make their own.
class AppLog {
public:
  // How many lines the memory keeps, and how many `read` gives from the file.
  static constexpr int kMemoryLines = 2000;
  // A file of at least this many bytes is trimmed after the append that reached it.
  static constexpr qint64 kTrimAtBytes = 512 * 1024;
  // A trim keeps this many of the newest lines, and then, when they still reach
  // kTrimAtBytes, only the newest lines that fit in half of it.
  static constexpr int kTrimKeepLines = 1000;

  // `supportDir` is the application-support folder, none when the platform gave none;
  // `clock` must outlive the log.
  explicit AppLog(std::optional<QString> supportDir, const Clock &clock = Clock::system());
  // Writes the lines still waiting for the file.
  ~AppLog();

  AppLog(const AppLog &) = delete;
  AppLog &operator=(const AppLog &) = delete;

  // The app's instance, over the application-data folder; created at first use.
  static AppLog &instance();

  // Adds a line "MM-dd HH:mm:ss.zzz message" (local time) to the memory and, once `init` has
  // set the file, queues it for the file; returns without touching the disk. Write failures
  // are ignored.
  void add(const QString &message);
  // Sets the file and creates its folder; a failure is printed to the console and leaves the
  // log working in memory (or, when only the folder failed, appending in vain).
  QCoro::Task<> init();
  // The lines to show: the file's last kMemoryLines lines when it gives any, else the memory.
  QCoro::Task<QStringList> read();
  // The memory lines joined with "\n".
  QString memoryText() const;
  // Oldest first, at most kMemoryLines.
  const QStringList &memoryLines() const { return m_lines; }
  // The log file, none before `init` or without a support folder.
  const std::optional<QString> &file() const { return m_file; }

private:
  // The one writer: appends every queued line, then trims when the file grew too large.
  void flush();
  void trim() const;

  std::optional<QString> m_supportDir;
  const Clock &m_clock;
  QStringList m_lines;
  std::optional<QString> m_file;
  // Lines added but not yet appended, written together on the next turn of the event loop.
  QByteArray m_pending;
  QTimer m_flushTimer;
};

// Adds a line to the app's log; returns at once.
void appLog(const QString &message);

} // namespace ostrel
