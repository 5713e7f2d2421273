/*
 * Runs the installers behind a dialog's tabs and turns their output into lines the view can show.
 * An install goes through installTab, which hands the platform's plan a TabIo; the plan's messages
 * and commands come back through it to say and runCli, and setProgress stores each change and
 * signals the view. A command may outlast the holder, so the coroutines that wait for one keep
 * what they need in their own frame and reach the holder through a QPointer afterwards.
 */
#include "app/page/bot_setup/runner_help_holder.h"

#include "agent/runner/line_reader.h"
#include "app/l10n/app_localizations.h"
#include "app/start/app_restart.h"
#include "platform/preferences.h"
#include "platform/runner_lookup.h"
#include "shared/utils/run_detached.h"

#include <QCoroNetworkReply>
#include <QCoroProcess>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>

#include <memory>
#include <stdexcept>

namespace ostrel {
namespace {

// Cuts one stream's decoded text into lines; the rest waits for the next chunk.
class OutputLines {
public:
  // A chunk may hold several lines or none: "ab\ncd" hands on "ab" and keeps "cd" until a later
  // newline or finish. A carriage return before the newline stays in the line.
  void add(QByteArrayView chunk, const std::function<void(const QString &)> &onLine) {
    m_buffer += m_decoder.decode(chunk);
    qsizetype end = m_buffer.indexOf(u'\n');
    while (end >= 0) {
      onLine(m_buffer.left(end));
      m_buffer.remove(0, end + 1);
      end = m_buffer.indexOf(u'\n');
    }
  }
  // Hands on a last line that had no newline. Output that ended in one leaves the buffer empty, so
  // no extra blank line appears.
  void finish(const std::function<void(const QString &)> &onLine) {
    if (!m_buffer.isEmpty())
      onLine(m_buffer);
    m_buffer.clear();
  }

private:
  // Kept from chunk to chunk, because a read may end in the middle of a character.
  StreamDecoder m_decoder;
  QString m_buffer;
};

// A tab's machine: its output goes to the tab while the holder lives, and nowhere after; the
// installation goes on without it.
class TabIo final : public RunnerInstallIo {
public:
  TabIo(RunnerHelpHolder *holder, int index, RunnerHelpHolder::Parts::RunCommand runCommand)
      : m_holder(holder), m_index(index), m_runCommand(std::move(runCommand)) {}

  void say(const QString &text) override {
    if (m_holder && !m_holder->isClosed())
      m_holder->say(m_index, text);
  }
  QCoro::Task<int> run(QStringList command, std::optional<QProcessEnvironment> environment) override {
    // With the holder closed or gone the command still runs to its end, so the plan gets a real
    // exit code and can take its next step.
    if (!m_holder || m_holder->isClosed()) {
      const std::function<void(const QString &)> drop = [](const QString &) {};
      const int dropped = co_await m_runCommand(std::move(command), std::move(environment), drop);
      co_return dropped;
    }
    const int code = co_await m_holder->runCli(m_index, std::move(command), std::move(environment));
    co_return code;
  }
  QCoro::Task<QByteArray> download(QUrl url) override {
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Declared after the manager so that it is destroyed first: the manager is the reply's parent
    // and would otherwise delete it a second time.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    // A larger script is not read to its end.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [reply = reply.get()](qint64 got, qint64) {
                       // The abort ends the reply with an error, so the wait below returns and the
                       // error check throws instead of handing on a partial script.
                       if (got > kInstallerScriptLimit)
                         reply->abort();
                     });
    co_await qCoro(reply.get()).waitForFinished();
    if (reply->error() != QNetworkReply::NoError)
      throw std::runtime_error(reply->errorString().toStdString());
    co_return reply->readAll();
  }
  bool exists(const QString &path) const override { return QFileInfo::exists(path); }
  QProcessEnvironment environment() const override { return QProcessEnvironment::systemEnvironment(); }

private:
  QPointer<RunnerHelpHolder> m_holder;
  int m_index;
  RunnerHelpHolder::Parts::RunCommand m_runCommand;
};

RunnerInstallTarget targetOf(const RunnerInstallSpec &spec) {
  return RunnerInstallTarget{spec.title, spec.npmPackage};
}

RunnerHelpHolder::Parts machineParts() {
#ifdef Q_OS_WIN
  // The settings are read inside the lambdas, at each call, so a changed setting shows in the next
  // command text and the next installation.
  return RunnerHelpHolder::Parts{
      .install = [](RunnerInstallIo &io, RunnerInstallTarget target) -> QCoro::Task<bool> {
        const bool ok =
            co_await runWindowsInstall(io, target, codexInstallerSettings(Preferences::instance()),
                                       ActiveLocalizations::instance().ru());
        co_return ok;
      },
      .command =
          [](const RunnerInstallTarget &target) {
            return windowsInstallCommand(target, codexInstallerSettings(Preferences::instance()));
          },
      .runCommand = &runStreamingCommand,
      .restart = [] { return restartApp(); },
  };
#else
  return RunnerHelpHolder::Parts{
      .install = [](RunnerInstallIo &io, RunnerInstallTarget target) -> QCoro::Task<bool> {
        const bool ok =
            co_await runLinuxInstall(io, target, runnersPrefix(), ActiveLocalizations::instance().ru());
        co_return ok;
      },
      .command =
          [](const RunnerInstallTarget &target) {
            return linuxInstallCommand(target, runnersPrefix()).join(u' ');
          },
      .runCommand = &runStreamingCommand,
      .restart = [] { return restartApp(); },
  };
#endif
}

} // namespace

QCoro::Task<int> runStreamingCommand(QStringList command, std::optional<QProcessEnvironment> environment,
                                     std::function<void(const QString &)> onLine) {
  // The process belongs to this call, not to a screen: closing the dialog does not stop it.
  auto process = std::make_unique<QProcess>();
  // An empty command gives an empty program name here, which fails to start and ends in -1.
  process->setProgram(command.value(0));
  process->setArguments(command.mid(1));
  // Without one the child inherits this process's environment.
  if (environment)
    process->setProcessEnvironment(*environment);
  // One buffer per stream, so that a half line of standard output is never joined with text from
  // standard error.
  OutputLines out;
  OutputLines err;
  QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(),
                   [&] { out.add(process->readAllStandardOutput(), onLine); });
  QObject::connect(process.get(), &QProcess::readyReadStandardError, process.get(),
                   [&] { err.add(process->readAllStandardError(), onLine); });
  process->start();
  // A failed exec is reported at once through the child's pipe.
  if (!process->waitForStarted(-1)) {
    onLine(process->errorString());
    co_return -1;
  }
  // No time limit, as an installation may take long. The event loop goes on meanwhile and delivers
  // the read signals connected above.
  co_await qCoro(*process).waitForFinished(-1);
  // Takes what is still unread before finish is called; the other way round, a last line could be
  // cut in two.
  out.add(process->readAllStandardOutput(), onLine);
  err.add(process->readAllStandardError(), onLine);
  out.finish(onLine);
  err.finish(onLine);
  // The exit code means something only after a normal exit.
  if (process->exitStatus() != QProcess::NormalExit) {
    onLine(process->errorString());
    co_return -1;
  }
  co_return process->exitCode();
}

RunnerHelpHolder::RunnerHelpHolder(QObject *parent) : RunnerHelpHolder(machineParts(), parent) {}

RunnerHelpHolder::RunnerHelpHolder(Parts parts, QObject *parent)
    : ScreenHolder(parent), m_parts(std::move(parts)) {}

QVariantList RunnerHelpHolder::tabs() const {
  QVariantList tabs;
  for (std::size_t i = 0; i < kRunnerInstallSpecs.size(); ++i) {
    const InstallProgress &progress = m_progress[i];
    // Three states in one string: no result yet gives "", true "ok" and false "failed".
    const QString result = !progress.result   ? QString()
                           : *progress.result ? QStringLiteral("ok")
                                              : QStringLiteral("failed");
    tabs << QVariantMap{{QStringLiteral("title"), kRunnerInstallSpecs[i].title},
                        {QStringLiteral("command"), m_parts.command(targetOf(kRunnerInstallSpecs[i]))},
                        {QStringLiteral("lines"), progress.lines},
                        {QStringLiteral("running"), progress.running},
                        {QStringLiteral("result"), result}};
  }
  return tabs;
}

void RunnerHelpHolder::install(int index) {
  // The index comes from the view, so one outside the tabs is ignored. A tab that has ended, well
  // or not, may be started again.
  if (index < 0 || index >= int(m_progress.size()) || m_progress[index].running || isClosed())
    return;
  runDetached(installTab(index), QStringLiteral("installing ") + kRunnerInstallSpecs[index].title);
}

void RunnerHelpHolder::restart() {
  runDetached(m_parts.restart(), QStringLiteral("the restart"));
}

QCoro::Task<> RunnerHelpHolder::installTab(int index) {
  if (m_progress.at(index).running)
    co_return;
  const QPointer<RunnerHelpHolder> self(this);
  // A fresh value clears the lines and result of an earlier run. It is set before the first wait,
  // so a second press already finds the tab running.
  setProgress(index, InstallProgress{.running = true});
  TabIo io(this, index, m_parts.runCommand);
  std::optional<bool> ok;
  // Copied into this frame, since the holder's own copy goes with the holder while the
  // installation is still under way.
  const auto install = m_parts.install;
  const RunnerInstallTarget target = targetOf(kRunnerInstallSpecs[index]);
  try {
    ok = co_await install(io, target);
  } catch (const std::exception &e) {
    // The failure's text becomes a line of the tab's output, or is dropped if the holder is gone.
    io.say(QString::fromUtf8(e.what()));
    ok = false;
  }
  if (!self || self->isClosed())
    co_return;
  // Read again after the wait, because say has been adding lines meanwhile; only the running flag
  // and the result change here.
  InstallProgress done = self->m_progress[index];
  done.running = false;
  done.result = ok;
  self->setProgress(index, std::move(done));
}

void RunnerHelpHolder::say(int index, const QString &text) {
  InstallProgress next = m_progress.at(index);
  // "a\n\nb" adds the two lines "a" and "b", with one change signal for the whole text.
  for (const QString &part : text.split(u'\n'))
    if (!part.isEmpty())
      next.lines << part;
  setProgress(index, std::move(next));
}

QCoro::Task<int> RunnerHelpHolder::runCli(int index, QStringList command,
                                          std::optional<QProcessEnvironment> environment) {
  say(index, QStringLiteral("> ") + command.join(u' '));
  const QPointer<RunnerHelpHolder> self(this);
  // Copied for the same reason as the plan in installTab: the function has to outlast the holder
  // while the command runs.
  const auto runCommand = m_parts.runCommand;
  const std::function<void(const QString &)> onLine = [self, index](const QString &line) {
    if (self && !self->isClosed())
      self->say(index, line);
  };
  const int code = co_await runCommand(std::move(command), std::move(environment), onLine);
  co_return code;
}

void RunnerHelpHolder::setProgress(int index, InstallProgress progress) {
  // A closed holder keeps its last state and signals nothing more.
  if (isClosed())
    return;
  m_progress.at(index) = std::move(progress);
  emit changed();
}

} // namespace ostrel
