#pragma once

#include "platform/runner_lookup.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace ostrel {

// Where Linux lists its power supplies.
inline const QString kPowerSupplyRoot = QStringLiteral("/sys/class/power_supply");

// How long the battery probe may run before it is given up.
inline constexpr std::chrono::milliseconds kBatteryProbeLimit{10'000};

// The probe's output read as a charge level: the trimmed text as a whole number from 0 to
// 100, else none.
std::optional<int> parseBatteryLevel(const QString &output);

// The folder a chooser printed: trimmed, without trailing backslashes and slashes; none when that
// leaves nothing (the chooser was cancelled).
std::optional<QString> pickedDirectory(const QString &output);

// The system tools the app asks about this machine.
class HostTools {
public:
  virtual ~HostTools() = default;

  // Waits for the battery's charge in percent; none without a battery or when the probe fails.
  virtual QCoro::Task<std::optional<int>> batteryLevel() = 0;
  // Waits for the user to choose a folder; none when cancelled or when no chooser could be shown.
  virtual QCoro::Task<std::optional<QString>> pickDirectory() = 0;

  // --- Coding assistants ---
  // Waits for the executable of the runner `runner` ("opencode", "claude", "codex") and the notes
  // of what was tried in vain.
  virtual QCoro::Task<RunnerLookup> findRunner(QString runner) = 0;
  // The machine's name on the network.
  virtual QString hostName() const = 0;

  // The machine's own tools.
  static HostTools &instance();
};

// The real tools: PowerShell on Windows; elsewhere the power-supply folders under
// `powerSupplyRoot` (the first one whose "type" is "Battery" gives its "capacity") and the Qt
// Quick folder dialog over the app's window.
class SystemHostTools final : public HostTools {
public:
  explicit SystemHostTools(QString powerSupplyRoot = kPowerSupplyRoot);

  QCoro::Task<std::optional<int>> batteryLevel() override;
  QCoro::Task<std::optional<QString>> pickDirectory() override;
  // Windows: where.exe, then the install folders; elsewhere PATH, then runnersPrefix() + "/bin".
  QCoro::Task<RunnerLookup> findRunner(QString runner) override;
  QString hostName() const override;

private:
  QString m_powerSupplyRoot;
};

// Answers set by the test; counts the probes.
class FakeHostTools final : public HostTools {
public:
  QCoro::Task<std::optional<int>> batteryLevel() override;

  QCoro::Task<std::optional<QString>> pickDirectory() override;

  void setBattery(std::optional<int> level) { m_battery = level; }
  // The folder every later pick answers; none is a cancelled chooser.
  void setPickedDirectory(std::optional<QString> folder) { m_pickedDirectory = std::move(folder); }
  int directoryPicks() const { return m_directoryPicks; }
  // Each probe takes this long.
  void setProbeTime(std::chrono::milliseconds time) { m_probeTime = time; }
  int batteryProbes() const { return m_batteryProbes; }

  // Runners: the answer set for a name, else not found with no notes.
  QCoro::Task<RunnerLookup> findRunner(QString runner) override;
  void setRunner(const QString &runner, RunnerLookup lookup) { m_runners.insert(runner, std::move(lookup)); }
  QString hostName() const override { return m_hostName; }
  void setHostName(QString name) { m_hostName = std::move(name); }

private:
  QMap<QString, RunnerLookup> m_runners;
  QString m_hostName = QStringLiteral("test-host");
  std::optional<int> m_battery;
  std::chrono::milliseconds m_probeTime{0};
  int m_batteryProbes = 0;
  std::optional<QString> m_pickedDirectory;
  int m_directoryPicks = 0;
};

// The PowerShell command whose folder dialog `pickDirectory` shows on Windows.
HostCommand windowsPickDirectoryCommand();

// Whether `argument` passes through cmd.exe unchanged: it holds none of & | < > ^ % and no
// control character.
bool isCmdSafe(const QString &argument);

// The native command line of "cmd.exe" (for QProcess::setNativeArguments) for `arguments`:
// "/c", the program, its arguments. Each element after "/c" is quoted for the child's parser
// and its quotes and cmd.exe's remaining special characters are escaped with "^", so that cmd
// passes it on unchanged. None when an element is not cmd-safe.
std::optional<QString> cmdNativeArguments(const QStringList &arguments);

} // namespace ostrel
