#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>

namespace ostrel {

class HostTools;

// The runner names in the order they are looked for.
inline const QStringList kRunnerNames{QStringLiteral("opencode"), QStringLiteral("claude"),
                                      QStringLiteral("codex")};

// How long the child processes of the discovery may run; tests shorten them.
struct RunnerProbeLimits {
  std::chrono::milliseconds version{30'000};
  std::chrono::milliseconds models{30'000};
};

// What the discovery found: runner name → executable, and what it could not find or use.
struct DetectedRunners {
  QMap<QString, QString> found;
  QStringList notes;
};

// Looks for each runner ("opencode", "claude", "codex") with the host's lookup and keeps those
// whose "--version" runs. Never throws; every runner it could not find or use is told in the
// notes. Everything is awaited without blocking the event loop.
QCoro::Task<DetectedRunners> detectRunnersDetailed(HostTools &tools, RunnerProbeLimits limits = {});
QCoro::Task<DetectedRunners> detectRunnersDetailed();
// The found part of detectRunnersDetailed.
QCoro::Task<QMap<QString, QString>> detectRunners();

// The model ids that "<executable> models" prints (the lines that hold a "/"), sorted; empty when
// it fails, exits with another code than 0 or runs past its limit (its tree is killed then).
QCoro::Task<QStringList> runnerModels(QString executable, RunnerProbeLimits limits = {});

} // namespace ostrel
