#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

namespace ostrel::test {

// Points the profile folder (and so the bots folder) at a fresh temporary folder, with
// USERPROFILE and OSTREL_AGENT_TOKEN unset, and puts the environment back afterwards.
class TempHome {
public:
  TempHome() {
    for (const char *name : {"USERPROFILE", "HOME", "OSTREL_AGENT_TOKEN"})
      m_saved.emplace_back(name,
                           qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    qunsetenv("USERPROFILE");
    qunsetenv("OSTREL_AGENT_TOKEN");
    qputenv("HOME", m_dir.path().toUtf8());
  }
  ~TempHome() {
    for (const auto &[name, value] : m_saved) {
      if (value)
        qputenv(name, *value);
      else
        qunsetenv(name);
    }
  }
  TempHome(const TempHome &) = delete;
  TempHome &operator=(const TempHome &) = delete;

  QString path() const { return m_dir.path(); }

private:
  QTemporaryDir m_dir;
  std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

} // namespace ostrel::test
