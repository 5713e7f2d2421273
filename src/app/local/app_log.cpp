/*
 * Keeps the newest log lines in memory and appends them to a file in batches. add stores the line
 * and, once init has set m_file, queues its bytes in m_pending; a zero-length timer then calls
 * flush, which writes the whole batch with one append and calls trim when the file has grown to
 * the limit. read flushes first and falls back to memory when the file yields no lines. Lines
 * added before init stay in memory alone.
 */
#include "app/local/app_log.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <utility>

namespace ostrel {
namespace {

const QString kLineTimeFormat = QStringLiteral("MM-dd HH:mm:ss.zzz");
const QString kLogFile = QStringLiteral("/logs/app.log");

// The file's lines without their "\n"; a last line cut short by a failed write counts too.
QList<QByteArray> splitLines(const QByteArray &content) {
  // "a\nb\n" splits into "a", "b" and an empty piece that is dropped; "a\nb" gives the same two
  // lines.
  QList<QByteArray> lines = content.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  return lines;
}

// The extra byte per line stands for the "\n" that splitLines took off and trim writes back.
qint64 bytesOf(const QList<QByteArray> &lines, qsizetype from) {
  qint64 bytes = 0;
  for (qsizetype i = from; i < lines.size(); ++i)
    bytes += lines[i].size() + 1;
  return bytes;
}

std::optional<QString> appSupportDir() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (dir.isEmpty())
    return std::nullopt;
  return dir;
}

} // namespace

AppLog::AppLog(std::optional<QString> supportDir, const Clock &clock)
    : m_supportDir(std::move(supportDir)), m_clock(clock) {
  m_flushTimer.setSingleShot(true);
  // At 0 ms the timer fires once the event loop gets its turn, so lines added in a row share one
  // write.
  m_flushTimer.setInterval(0);
  QObject::connect(&m_flushTimer, &QTimer::timeout, &m_flushTimer, [this] { flush(); });
}

AppLog::~AppLog() {
  m_flushTimer.stop();
  flush();
}

AppLog &AppLog::instance() {
  static AppLog log(appSupportDir());
  return log;
}

void AppLog::add(const QString &message) {
  const QString line =
      QDateTime::fromMSecsSinceEpoch(m_clock.nowMs()).toString(kLineTimeFormat) + u' ' + message;
  m_lines.append(line);
  if (m_lines.size() > kMemoryLines)
    m_lines.remove(0, m_lines.size() - kMemoryLines);
  if (!m_file)
    return;
  m_pending += line.toUtf8();
  m_pending += '\n';
  if (!m_flushTimer.isActive())
    m_flushTimer.start();
}

QCoro::Task<> AppLog::init() {
  if (!m_supportDir) {
    qWarning().noquote() << QStringLiteral(
        "app-log unavailable: the platform gave no application-support folder");
    co_return;
  }
  m_file = *m_supportDir + kLogFile;
  const QString folder = QFileInfo(*m_file).absolutePath();
  if (!QDir().mkpath(folder))
    qWarning().noquote() << QStringLiteral("app-log unavailable: cannot create the folder %1").arg(folder);
}

QCoro::Task<QStringList> AppLog::read() {
  // Lines still queued belong in the file before it is read.
  flush();
  if (m_file) {
    QFile file(*m_file);
    if (file.open(QIODevice::ReadOnly)) {
      const QList<QByteArray> lines = splitLines(file.readAll());
      if (!lines.isEmpty()) {
        QStringList newest;
        for (qsizetype i = std::max<qsizetype>(0, lines.size() - kMemoryLines); i < lines.size(); ++i)
          newest.append(QString::fromUtf8(lines[i]));
        co_return newest;
      }
    }
  }
  // QCoro moves from any non-const lvalue given to co_return: hand it a const copy.
  const QStringList copy = m_lines;
  co_return copy;
}

QString AppLog::memoryText() const {
  return m_lines.join(u'\n');
}

void AppLog::flush() {
  if (m_pending.isEmpty() || !m_file)
    return;
  // Emptied before the write: a batch whose open or write fails is dropped, not tried again.
  const QByteArray lines = std::exchange(m_pending, {});
  QFile file(*m_file);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(lines) != lines.size())
    return;
  const qint64 size = file.size();
  file.close();
  if (size >= kTrimAtBytes)
    trim();
}

void AppLog::trim() const {
  QFile file(*m_file);
  if (!file.open(QIODevice::ReadOnly))
    return;
  const QList<QByteArray> lines = splitLines(file.readAll());
  file.close();
  // With 2500 lines this starts at 1500; with 1000 or fewer it starts at 0 and keeps them all.
  qsizetype from = std::max<qsizetype>(0, lines.size() - kTrimKeepLines);
  // A few very long lines could keep the file at the limit: then keep only what fits in half.
  qint64 bytes = bytesOf(lines, from);
  if (bytes >= kTrimAtBytes) {
    // For example, 1000 lines of 600 bytes with their "\n" make 600000, over the limit of 524288;
    // the oldest 564 go, and the 436 left take 261600, within the half of 262144.
    while (from < lines.size() && bytes > kTrimAtBytes / 2) {
      bytes -= lines[from].size() + 1;
      ++from;
    }
  }
  // QSaveFile writes to a temporary file and replaces the log at commit, so a trim that fails
  // leaves the old log whole.
  QSaveFile out(*m_file);
  if (!out.open(QIODevice::WriteOnly))
    return;
  for (qsizetype i = from; i < lines.size(); ++i) {
    out.write(lines[i]);
    out.write("\n", 1);
  }
  out.commit();
}

void appLog(const QString &message) {
  AppLog::instance().add(message);
}

} // namespace ostrel
