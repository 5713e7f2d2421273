#pragma once

#include "app/agent_host/mac_bot.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace ostrel {

// A new local bot as the setup wizard configures it.
struct NewMacBot {
  QString memberId;
  std::optional<QString> model;
  QString name;
  std::optional<QString> provider;
  QString runner;
  QString runnerPath;
  QString workdir;
};

// The settings the bot details screen saves into an existing configuration. Blank texts remove
// their key.
struct MacBotSettings {
  std::optional<qint64> contextTokens;
  QString model;
  QString provider;
  bool clearContextTokens = false;
  QString runner;
  QString runnerPath;
  QString workdir;
};

// The folder of a new local bot: "local-" + the last 10 characters of the member id, kept to the
// characters a folder name of the bots folder may hold.
QString newMacBotConfigPath(const QString &memberId);

// Writes the new bot's "config.json" ("server", "memberId", "name"?, "runner", "runnerPath",
// "model"?, "provider"?, "workdir", "pollSeconds", two-space indent), replacing one that is there,
// owner-only and in one step; gives its path. Throws OstrelError naming the file when it cannot.
QCoro::Task<QString> writeMacBotConfig(NewMacBot bot);

// Changes "runner", "runnerPath", "model", "provider", "workdir" and
// "initialProjectContextTokens" of the configuration at `configPath`; every other key keeps its
// value and place, new keys go to the end. Throws OstrelError naming the file when it cannot be
// read, is not a JSON object or cannot be written.
QCoro::Task<> updateMacBotConfig(QString configPath, MacBotSettings settings);

// Removes the bot folder of `configPath` with everything in it, but only when that folder is a
// direct child of the bots folder; a folder that is a symbolic link is unlinked, never followed.
// Anything else is left alone. Throws OstrelError naming the folder when removing fails.
QCoro::Task<> deleteMacBot(QString configPath);

// The bots of this machine whose configuration names the provider `providerId`.
QList<MacBot> botsUsingProvider(const QString &providerId);

} // namespace ostrel
