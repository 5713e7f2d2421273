#pragma once

#include "agent/runner/agent_runner.h"
#include "agent/runner/runner_session.h"
#include "shared/utils/json.h"
#include "support/build_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace ostrel::test {

// A scenario for the fake coding assistants and what they recorded; the environment variables
// that name both are set for the fixture's life.
class FakeRunner {
public:
  explicit FakeRunner(const Json &scenario = Json::object()) {
    qputenv("FAKE_RUNNER_SCENARIO", m_dir.filePath(QStringLiteral("scenario.json")).toUtf8());
    qputenv("FAKE_RUNNER_RECORD", m_dir.filePath(QStringLiteral("record.jsonl")).toUtf8());
    setScenario(scenario);
  }
  ~FakeRunner() {
    qunsetenv("FAKE_RUNNER_SCENARIO");
    qunsetenv("FAKE_RUNNER_RECORD");
  }
  FakeRunner(const FakeRunner &) = delete;
  FakeRunner &operator=(const FakeRunner &) = delete;

  void setScenario(const Json &scenario) {
    QFile file(m_dir.filePath(QStringLiteral("scenario.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(scenario.dump()));
  }

  // The path of a copy of the fake under the tool's name.
  static QString executable(const char *kind) { return QDir(build_paths::fakeRunnerBinDir()).filePath(kind); }

  QString folder() const { return m_dir.path(); }

  // Every recorded entry, optionally only those of one event.
  std::vector<Json> records(const char *event = nullptr) const {
    std::vector<Json> found;
    QFile file(m_dir.filePath(QStringLiteral("record.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
      return found;
    while (!file.atEnd()) {
      const Json entry = Json::parse(file.readLine().toStdString(), nullptr, false);
      if (entry.is_object() && (!event || entry.value("event", "") == event))
        found.push_back(entry);
    }
    return found;
  }

  QStringList argv(size_t start = 0) const {
    QStringList list;
    const std::vector<Json> starts = records("start");
    if (start < starts.size())
      for (const Json &arg : starts[start]["argv"])
        list.append(QString::fromStdString(arg.get<std::string>()));
    return list;
  }

  QStringList inputs() const {
    QStringList list;
    for (const Json &entry : records("stdin"))
      list.append(QString::fromStdString(entry["text"].get<std::string>()));
    return list;
  }

private:
  QTemporaryDir m_dir;
};

// One write of the fake's standard output.
inline Json out(const std::string &text) {
  return {{"out", text}};
}
inline Json err(const std::string &text) {
  return {{"err", text}};
}
inline Json pause(int ms) {
  return {{"delayMs", ms}};
}

// The events a session delivers, as its listener sees them.
struct SessionEvents {
  int turns = 0;
  std::vector<RunnerDoneEvent> dones;
  QObject context;

  void follow(RunnerSession &session) {
    session.subscribe(&context, [this](const RunnerEvent &event) {
      if (std::holds_alternative<RunnerTurnDoneEvent>(event))
        ++turns;
      else
        dones.push_back(std::get<RunnerDoneEvent>(event));
    });
  }
};

// Shortened durations for the sessions under test.
inline RunnerTimings fastTimings() {
  RunnerTimings timings;
  timings.stall.silence = std::chrono::seconds(20);
  timings.stall.tick = std::chrono::milliseconds(20);
  timings.finishIdle = std::chrono::milliseconds(300);
  timings.serveConnect = std::chrono::milliseconds(3000);
  timings.createPause = std::chrono::milliseconds(20);
  timings.readyPause = std::chrono::milliseconds(20);
  timings.request = std::chrono::milliseconds(1000);
  return timings;
}

// Durations under which a tool that says nothing for a moment has stalled.
inline RunnerTimings stallingTimings() {
  RunnerTimings timings = fastTimings();
  timings.stall.silence = std::chrono::milliseconds(300);
  return timings;
}

// A killed process that its parent has not reaped yet counts as gone.
inline bool processGone(qint64 pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0)
    return true;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly))
    return true;
  const QByteArray text = stat.readAll();
  return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace ostrel::test
