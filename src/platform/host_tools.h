#pragma once

#include <QCoro/QCoroTask>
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

// The system tools the app asks about this machine.
class HostTools {
public:
  virtual ~HostTools() = default;

  // Waits for the battery's charge in percent; none without a battery or when the probe fails.
  virtual QCoro::Task<std::optional<int>> batteryLevel() = 0;

  // The machine's own tools.
  static HostTools &instance();
};

// The real tools: PowerShell on Windows; the power-supply folders under `powerSupplyRoot`
// elsewhere (the first one whose "type" is "Battery" gives its "capacity").
class SystemHostTools final : public HostTools {
public:
  explicit SystemHostTools(QString powerSupplyRoot = kPowerSupplyRoot);

  QCoro::Task<std::optional<int>> batteryLevel() override;

private:
  QString m_powerSupplyRoot;
};

// Answers set by the test; counts the probes.
class FakeHostTools final : public HostTools {
public:
  QCoro::Task<std::optional<int>> batteryLevel() override;

  void setBattery(std::optional<int> level) { m_battery = level; }
  // Each probe takes this long.
  void setProbeTime(std::chrono::milliseconds time) { m_probeTime = time; }
  int batteryProbes() const { return m_batteryProbes; }

private:
  std::optional<int> m_battery;
  std::chrono::milliseconds m_probeTime{0};
  int m_batteryProbes = 0;
};

// Whether `argument` passes through cmd.exe unchanged: it holds none of & | < > ^ % and no
// control character.
bool isCmdSafe(const QString &argument);

// The native command line of "cmd.exe" (for QProcess::setNativeArguments) for `arguments`:
// "/c", the program, its arguments. Each element after "/c" is quoted for the child's parser
// and its quotes and cmd.exe's remaining special characters are escaped with "^", so that cmd
// passes it on unchanged. None when an element is not cmd-safe.
std::optional<QString> cmdNativeArguments(const QStringList &arguments);

} // namespace ostrel
