#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace ostrel {

// The bots folder: the profile folder (USERPROFILE, else HOME, else ".") with "/" for every
// "\", followed by "/.ostrel/agents". Reads the environment at each call.
QString agentsDir();

// The "config.json" paths of the bot folders directly under agentsDir(), sorted; empty when
// the bots folder does not exist.
QStringList namedAgentConfigs();

// Where the configuration of a new bot called `name` goes: its own folder under agentsDir(),
// named after the part of `name` before its first "@". Only letters, digits, ".", "_" and "-"
// are kept so that the name cannot lead out of the bots folder.
QString newConfigPath(const QString &name);

// One bot's "config.json", read and checked.
struct AgentConfig {
  QString server;
  QString runner;
  std::optional<QString> runnerPath;
  std::optional<QString> model;
  std::optional<QString> provider;
  std::optional<QString> workdir;
  std::chrono::seconds poll{10};
  std::optional<qint64> projectSlots;
  qint64 dailyRunBudget = 100;
  std::optional<qint64> initialProjectContextTokens;
  std::optional<QString> rules;
  bool notify = true;
  bool isLocal = false;
  std::optional<QString> memberId;
  std::optional<QString> name;

  // Waits for the file at `path` to be read and checked; fails with OstrelError when it is
  // missing or lacks what its kind of bot needs, and with TypeFailure for a key of the wrong
  // JSON type.
  static QCoro::Task<AgentConfig> load(QString path);
};

} // namespace ostrel
