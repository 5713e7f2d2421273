#pragma once

#include "app/agent_host/mac_bot.h"
#include "app/kit/feedback.h"
#include "app/kit/screen_holder.h"
#include "shared/model/views.h"
#include "shared/ostrel_api.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace ostrel {

class AppLog;
class HostTools;
class ShareSink;

// How many of a log's newest lines the screen shows.
inline constexpr int kShownLogLines = 2000;
// The app log's exported file name.
inline const QString kAppLogExportName = QStringLiteral("ostrel-app.log");

// A bot's log label: the trimmed name of the first matching agent that has one (a local bot
// matches its member id, any other bot its e-mail), else the bot's folder name.
QString botLogChipLabel(const MacBot &bot, const std::optional<QList<AgentView>> &agents);
// "ostrel-app.log" for the app log; for a bot, its label with each run of "/", "\" and ":" made
// one "-", then "-agent.log".
QString logExportFileName(const std::optional<MacBot> &bot, const std::optional<QList<AgentView>> &agents);

// One choice above the log: the app log (empty path) or one bot's.
struct LogChip {
  Q_GADGET
  Q_PROPERTY(QString label MEMBER label)
  Q_PROPERTY(QString path MEMBER path)
  Q_PROPERTY(bool selected MEMBER selected)

public:
  QString label;
  QString path;
  bool selected = false;

  bool operator==(const LogChip &) const = default;
};

// What the logs screen shows.
struct LogsState {
  Q_GADGET
  Q_PROPERTY(QString source READ sourcePath)
  Q_PROPERTY(QStringList lines MEMBER lines)
  Q_PROPERTY(bool loading MEMBER loading)
  Q_PROPERTY(QList<ostrel::LogChip> chips MEMBER chips)

public:
  // None for the app log, else the chosen bot's configuration path.
  std::optional<QString> source;
  QStringList lines;
  bool loading = true;
  // Only for the bots' labels; none until fetched.
  std::optional<QList<AgentView>> agents;
  // "App" first, then one per bot of this machine, as of the last change.
  QList<LogChip> chips;

  QString sourcePath() const { return source.value_or(QString()); }
};

// What the screen reads and where it sends things; every reference outlives the holder.
struct LogsParts {
  // The app log's file and memory; its lines come through `readAppLog`.
  AppLog &appLog;
  std::function<QCoro::Task<QStringList>()> readAppLog;
  std::function<QList<MacBot>()> bots;
  // The account's bots for the chips' labels.
  std::function<QCoro::Task<MyAgents>()> myAgents;
  HostTools &hostTools;
  ShareSink &share;
  Feedback &feedback;
};

// The logs screen's state: the app log or one bot's, copied, saved to a folder or shared.
class LogsHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostrel::LogsState state READ state NOTIFY stateChanged)

public:
  // QML's: over the app's log, bots folder, data API, host tools, share sink and overlay.
  explicit LogsHolder(QObject *parent = nullptr);
  LogsHolder(LogsParts parts, QObject *parent = nullptr);
  ~LogsHolder() override { close(); }

  const LogsState &state() const { return m_state; }

  // Loads the app log and the bots' labels, without waiting for either.
  Q_INVOKABLE void start();
  // A chip: the app log for an empty path, else that bot's; the shown source again does nothing.
  Q_INVOKABLE void choose(const QString &path);
  Q_INVOKABLE void copy();
  Q_INVOKABLE void saveToFile();
  Q_INVOKABLE void share();

  // The steps behind the buttons, for tests that await them.
  QCoro::Task<> load();
  QCoro::Task<> loadAgentNames();
  QCoro::Task<> exportLog();
  QCoro::Task<> shareLog();

signals:
  void stateChanged();

protected:
  void cancelWork() override;

private:
  // "App", then the bots of this machine as they are now.
  QList<LogChip> chipsFor(const LogsState &state) const;
  // Publishes `next` with fresh chips; nothing once closed.
  void emitIfAlive(LogsState next);
  // Through alertIfFail on this screen.
  void runAction(std::function<QCoro::Task<>()> action);

  LogsParts m_parts;
  LogsState m_state;
  // Only the newest load may show its lines.
  int m_loadGeneration = 0;
  QMetaObject::Connection m_languageChange;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::LogChip)
Q_DECLARE_METATYPE(ostrel::LogsState)
