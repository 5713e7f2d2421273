#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace ostrel {

// The file every bot writes its run log to, beside its "config.json".
inline const QString kMacBotLogFile = QStringLiteral("agent.log");

// A read-only view of one bot configured on this machine: its "config.json" as the screens read it.
struct MacBot {
  // The path of its "config.json" as the bots folder listing gave it.
  QString configPath;
  // The name of the folder that holds the configuration.
  QString name;
  // "claude" when the file names none.
  QString runner;
  // Text keys: trimmed; none when absent or blank.
  std::optional<QString> model;
  std::optional<QString> provider;
  std::optional<QString> runnerPath;
  std::optional<QString> workdir;
  // Only a whole number of at least 1; anything else reads as none.
  std::optional<qint64> initialProjectContextTokens;
  std::optional<QString> rules;
  // "server" is "local": the bot works on this machine's replica.
  bool local = false;
  std::optional<QString> memberId;

  // The configuration's folder, "/" for every "\", without a trailing "/".
  QString folderPath() const;
  // The bot's log file in that folder.
  QString logPath() const;
  // The address the service gives the bot: its folder name at the bots' e-mail domain.
  QString email() const;

  // The bot the text of the file at `configPath` describes; none when the text is not a JSON
  // object. Throws TypeFailure, naming the path and key, for a value of the wrong type.
  static std::optional<MacBot> parse(const QString &configPath, const QString &text);

  bool operator==(const MacBot &) const = default;
};

// Every bot configured on this machine, in the order of the bots folder's listing. A file that
// cannot be read or parsed is left out without a message.
QList<MacBot> localMacBots();

// The last `lines` lines of the log beside the configuration at `configPath`, joined with "\n";
// the empty text when there is no log. Throws OstrelError naming the file when an existing log
// cannot be read.
QString macBotLogTail(const QString &configPath, int lines = 40);

} // namespace ostrel
