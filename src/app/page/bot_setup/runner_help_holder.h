#pragma once

#include "app/kit/screen_holder.h"
#include "platform/runner_install_plan.h"

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <functional>
#include <optional>

namespace ostrel {

// One tab of the runner install dialog: its title and npm package (none: the vendor's installer).
struct RunnerInstallSpec {
  QString title;
  std::optional<QString> npmPackage;
};

// The three tabs, in order.
inline const std::array<RunnerInstallSpec, 3> kRunnerInstallSpecs{{
    {QStringLiteral("Codex (OpenAI)"), std::nullopt},
    {QStringLiteral("Claude Code"), QStringLiteral("@anthropic-ai/claude-code")},
    {QStringLiteral("OpenCode"), QStringLiteral("opencode-ai@latest")},
}};

// One tab's installation: its output, whether it runs, and its result once it has ended.
struct InstallProgress {
  QStringList lines;
  bool running = false;
  std::optional<bool> result;
};

// Runs `command` (program, then arguments) directly, each line of its standard output and error
// handed to `onLine` as it arrives (UTF-8, malformed bytes replaced). Its exit code; -1 with the
// failure's text handed on when it cannot start or crashes.
QCoro::Task<int> runStreamingCommand(QStringList command, std::optional<QProcessEnvironment> environment,
                                     std::function<void(const QString &)> onLine);

// The state of the runner install dialog: three tabs that install at once, one installation per
// tab. Closing the dialog (and with it this holder) stops no command; later output is dropped.
class RunnerHelpHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  // Per tab: title, command, lines, running, result ("" none, "ok", "failed").
  Q_PROPERTY(QVariantList tabs READ tabs NOTIFY changed)

public:
  struct Parts {
    using RunCommand =
        std::function<QCoro::Task<int>(QStringList command, std::optional<QProcessEnvironment> environment,
                                       std::function<void(const QString &)> onLine)>;
    // The installation of one tab on this machine; true on success.
    std::function<QCoro::Task<bool>(RunnerInstallIo &io, RunnerInstallTarget target)> install;
    // The install command a tab shows.
    std::function<QString(const RunnerInstallTarget &target)> command;
    // How one command runs.
    RunCommand runCommand;
    std::function<QCoro::Task<>()> restart;
  };

  // Over this machine's plan, commands and restart.
  explicit RunnerHelpHolder(QObject *parent = nullptr);
  explicit RunnerHelpHolder(Parts parts, QObject *parent = nullptr);

  QVariantList tabs() const;
  const InstallProgress &progress(int index) const { return m_progress.at(index); }

  // Starts the tab's installation unless it runs.
  Q_INVOKABLE void install(int index);
  // The app's restart: its bots stop, a new copy starts, this one ends.
  Q_INVOKABLE void restart();

  // The installation of one tab; a tab that runs already does nothing.
  QCoro::Task<> installTab(int index);
  // Appends the text's non-empty lines to the tab's output.
  void say(int index, const QString &text);
  // Runs one command into the tab: its line first, then its output; the exit code, -1 when it
  // cannot start.
  QCoro::Task<int> runCli(int index, QStringList command, std::optional<QProcessEnvironment> environment);

signals:
  void changed();

private:
  void setProgress(int index, InstallProgress progress);

  Parts m_parts;
  std::array<InstallProgress, 3> m_progress;
};

} // namespace ostrel
