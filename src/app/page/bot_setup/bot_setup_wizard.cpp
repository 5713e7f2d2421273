/*
 * Leads the user through setting up a bot: name, folder and runner dialogs, then creating the
 * agent, writing its config, checking it and starting it. `run` is a small state machine over the
 * dialogs and hands the answers to `install`, which does the lasting work and undoes it if the
 * first write fails or the user gives up. The outside work goes through the callbacks in
 * `m_parts`. The wizard can be destroyed during a wait, so coroutines keep a QPointer to
 * themselves and copy what they need beforehand. An invalid dialog answer means it was dismissed.
 */
#include "app/page/bot_setup/bot_setup_wizard.h"

#include "app/kit/alert_if_fail.h"
#include "app/kit/dialog_seam.h"
#include "app/l10n/app_localizations.h"
#include "app/page/bots/provider_model_picker.h"
#include "shared/utils/run_detached.h"

#include <QPointer>
#include <QQmlEngine>
#include <QVariantMap>

#include <exception>
#include <memory>

namespace ostrel {

BotSetupWizard::BotSetupWizard(BotSetupParts parts, QObject *parent)
    : QObject(parent), m_parts(std::move(parts)) {}

// Steps are 0 for the name, 1 for the folder and 2 for the runner. Back moves one step down and
// keeps earlier answers, since `name` lives in this frame and the folder in `m_workdir`.
// Dismissing a dialog ends the run before anything has been created.
QCoro::Task<> BotSetupWizard::run() {
  const QPointer<BotSetupWizard> self(this);
  DialogSeam *dialogs = m_parts.dialogs;
  QString name;
  int step = 0;
  while (self) {
    if (step == 0) {
      // Fills in a default on the first pass, and again if the user comes back with a blank name.
      // A name already typed is kept.
      if (name.trimmed().isEmpty()) {
        const QString host = m_parts.hostName();
        // Takes the part before the first dot: "studio.local" gives "studio", and a name without
        // dots is used whole.
        name = host.section(u'.', 0, 0);
      }
      const DialogRequest request{.component = bot_setup_dialog::kName,
                                  .properties = {{QStringLiteral("name"), name}}};
      const QVariant answer = co_await dialogs->show(request);
      // `self` is tested first: after the wait the wizard may have gone.
      if (!self || !answer.isValid())
        co_return;
      name = answer.toString();
      step = 1;
    } else if (step == 1) {
      const WorkdirAnswer answer = co_await askWorkdir();
      if (!self || answer.cancelled)
        co_return;
      step = answer.back ? 0 : 2;
    } else {
      const std::optional<RunnerAnswer> answer = co_await askRunner();
      if (!self || !answer)
        co_return;
      if (answer->back) {
        step = 1;
        continue;
      }
      // The folder is read from `m_workdir`, where `chooseDirectory` put it. Nothing is created
      // before this call, so leaving earlier needs no cleanup.
      co_await install(name.trimmed(), m_workdir, answer->choice);
      co_return;
    }
  }
}

void BotSetupWizard::chooseDirectory() {
  runDetached(
      [](QPointer<BotSetupWizard> self) -> QCoro::Task<> {
        // The callback is copied out of the wizard before the wait, because the wizard may go
        // while the folder picker is open.
        const auto pick = self->m_parts.pickDirectory;
        const std::optional<QString> folder = co_await pick();
        // Cancelling the picker gives nullopt and leaves the folder chosen before as it was.
        if (self && folder) {
          self->m_workdir = *folder;
          // The folder dialog is given the wizard as a property, so this signal is how it learns
          // of the new folder while it is open.
          emit self->workdirChanged();
        }
      }(this),
      QStringLiteral("choosing the bot's folder"));
}

void BotSetupWizard::showRunnerHelp() {
  // Only the seam is passed in, so the coroutine does not touch the wizard while the help is open.
  runDetached(
      [](DialogSeam *dialogs) -> QCoro::Task<> {
        const DialogRequest request{.component = bot_setup_dialog::kRunnerHelp};
        co_await dialogs->show(request);
      }(m_parts.dialogs),
      QStringLiteral("the runner help"));
}

// The dialog is handed the wizard itself and works on its folder directly; its answer carries just
// whether the user went back.
QCoro::Task<BotSetupWizard::WorkdirAnswer> BotSetupWizard::askWorkdir() {
  const DialogRequest request{
      .component = bot_setup_dialog::kWorkdir,
      .properties = {{QStringLiteral("wizard"), QVariant::fromValue<QObject *>(this)}}};
  const QVariant answer = co_await m_parts.dialogs->show(request);
  if (!answer.isValid())
    co_return WorkdirAnswer{.cancelled = true};
  co_return WorkdirAnswer{.back = answer.toMap().value(QStringLiteral("back")).toBool(),
                          .workdir = m_workdir};
}

// Probes for runners, then asks which one and which model to use. nullopt means the user dismissed
// a dialog or the wizard has gone. Used both by `run` and by `install` after a failed check, so it
// must not change the wizard's state.
QCoro::Task<std::optional<BotSetupWizard::RunnerAnswer>> BotSetupWizard::askRunner() {
  const QPointer<BotSetupWizard> self(this);
  DialogSeam *dialogs = m_parts.dialogs;
  // Goes round again only when no runner was found and the user asked to retry; each round probes
  // afresh.
  while (true) {
    // The probe runs each runner found and takes seconds: a progress dialog shows it works.
    const int progress =
        dialogs->open(DialogRequest{.component = bot_setup_dialog::kRunnerProbe, .dismissable = false});
    RunnerDetection detection;
    QStringList models;
    QList<ModelProvider> providers;
    // The exception is kept rather than let out at once, so that the progress dialog, which the
    // user cannot dismiss, is closed first.
    std::exception_ptr failure;
    // Taken before the waits: the wizard may go while it probes.
    const auto detect = m_parts.detectRunners;
    const auto runnerModels = m_parts.runnerModels;
    const auto loadProviders = m_parts.loadProviders;
    try {
      detection = co_await detect();
      // Only opencode is asked for its models; with other runners the list stays empty.
      for (const auto &[runner, path] : detection.found)
        if (runner == QLatin1String("opencode"))
          models = co_await runnerModels(path);
      // With no runner there is nothing to pair a provider with, so the load is skipped and the
      // retry dialog comes sooner.
      if (!detection.found.isEmpty())
        providers = co_await loadProviders();
    } catch (...) {
      failure = std::current_exception();
    }
    // Comes before the dialog is closed: once the wizard has gone the seam may have gone too. A
    // probe failure is dropped in that case.
    if (!self)
      co_return std::nullopt;
    dialogs->close(progress);
    if (failure)
      std::rethrow_exception(failure);
    if (detection.found.isEmpty()) {
      const DialogRequest request{
          .component = bot_setup_dialog::kNoRunner,
          .properties = {{QStringLiteral("wizard"), QVariant::fromValue<QObject *>(this)},
                         {QStringLiteral("notes"), detection.notes.join(u'\n')}}};
      const QVariant retry = co_await dialogs->show(request);
      if (!self || !retry.toBool())
        co_return std::nullopt;
      continue;
    }
    QVariantList runners;
    for (const auto &[runner, path] : detection.found)
      runners << QVariantMap{{QStringLiteral("name"), runner}, {QStringLiteral("path"), path}};
    // Safe to take the first entry, as the empty list was handled above.
    const QString selected = detection.found.first().first;
    // The picker belongs to this coroutine's frame, so it lives exactly as long as the dialog is
    // awaited and goes on each way out.
    const std::unique_ptr<ProviderModelPicker, DeleteLater> picker(new ProviderModelPicker);
    // The picker has no parent, and QML could otherwise claim such an object and collect it while
    // this frame still owns it.
    QQmlEngine::setObjectOwnership(picker.get(), QQmlEngine::CppOwnership);
    picker->setProviders(std::move(providers));
    picker->setRunner(selected);
    picker->setRunnerModels(models);
    // The default model is offered only if opencode is preselected and really lists it. If another
    // runner comes first, the initial model is empty even when opencode was found too.
    picker->setInitial(QString(),
                       selected == QLatin1String("opencode") && models.contains(kDefaultOpenCodeModel)
                           ? kDefaultOpenCodeModel
                           : QString());
    const DialogRequest request{
        .component = bot_setup_dialog::kRunner,
        .properties = {{QStringLiteral("wizard"), QVariant::fromValue<QObject *>(this)},
                       {QStringLiteral("runners"), runners},
                       {QStringLiteral("selected"), selected},
                       {QStringLiteral("picker"), QVariant::fromValue<QObject *>(picker.get())}}};
    const QVariant answer = co_await dialogs->show(request);
    if (!self || !answer.isValid())
      co_return std::nullopt;
    const QVariantMap map = answer.toMap();
    // Keys missing from the answer become false or empty strings, so a back answer may carry no
    // choice. Callers must look at `back` before using `choice`.
    co_return RunnerAnswer{.back = map.value(QStringLiteral("back")).toBool(),
                           .choice =
                               RunnerChoice{.runner = map.value(QStringLiteral("runner")).toString(),
                                            .runnerPath = map.value(QStringLiteral("runnerPath")).toString(),
                                            .provider = map.value(QStringLiteral("provider")).toString(),
                                            .model = map.value(QStringLiteral("model")).toString()}};
  }
}

// Once the agent exists, a failed first write or the user giving up must remove it again. The
// steps that do so use the copied parts, so they finish even if the wizard goes; messages also
// need a live wizard and a visible page.
QCoro::Task<> BotSetupWizard::install(QString name, QString workdir, RunnerChoice choice) {
  const QPointer<BotSetupWizard> self(this);
  // The parts outlive a wizard that goes: its screen may close while a step runs.
  const BotSetupParts parts = m_parts;
  parts.notice(pick(QStringLiteral("Настраиваю бота…"), QStringLiteral("Setting up the bot…")));
  std::exception_ptr failure;
  try {
    // If this throws there is nothing to undo, and the outer handler just reports it.
    const CreatedAgent created = co_await parts.createAgent(name);
    parts.event(kBotCreatedEvent, {{QStringLiteral("kind"), QStringLiteral("desktop")}});
    BotSetupConfig config{.agentId = created.agent.id, .name = name, .workdir = workdir, .choice = choice};
    QString configPath;
    std::exception_ptr writeFailure;
    try {
      configPath = co_await parts.writeConfig(config);
    } catch (...) {
      // The rollback has to wait, and C++ does not allow co_await inside a catch block, so the
      // exception is carried out of it.
      writeFailure = std::current_exception();
    }
    if (writeFailure) {
      // The list is fetched after the deletion so that the tab shows the agent gone. If the
      // rollback itself throws, the outer handler shows that error instead of the message below.
      co_await parts.deleteAgent(config.agentId);
      co_await parts.fetch();
      if (self && parts.contextShown())
        self->showMessage(
            QStringLiteral("rolledBack"), pick(QStringLiteral("Ошибка"), QStringLiteral("Error")),
            pick(QStringLiteral("Настройки бота не записались на этот компьютер, бот удалён. Попробуйте "
                                "ещё раз.\n\nПричина: "),
                 QStringLiteral("Could not write the bot settings to this machine — the bot was removed. "
                                "Please try again.\n\nReason: ")),
            failureMessage(writeFailure), QString());
      co_return;
    }
    while (true) {
      // The next step is a member call, so the wizard has to be there, also on later rounds.
      if (!self)
        co_return;
      const BotCheckResult check = co_await self->runVerifyStep(configPath, config, created.token);
      // From here on the work uses only `parts`, so the bots are started even if the screen closed
      // during the check.
      if (check.ok) {
        co_await parts.startAll();
        co_await parts.fetch();
        if (self && parts.contextShown()) {
          // Asked after the start, because a passed check does not by itself mean that the bot
          // runs; the answer picks between the two closing messages.
          const bool running = parts.isBotRunning(configPath);
          // A missing or blank name falls back to the email: a name of two spaces shows the
          // address.
          const QString displayName = created.agent.name && !created.agent.name->trimmed().isEmpty()
                                          ? *created.agent.name
                                          : created.agent.email;
          self->showMessage(
              QStringLiteral("done"),
              running ? pick(QStringLiteral("Бот настроен и запущен"),
                             QStringLiteral("Bot configured and running"))
                      : pick(QStringLiteral("Бот сохранён без запуска"),
                             QStringLiteral("Bot saved, not started")),
              displayName,
              running ? pick(QStringLiteral("Email бота — приглашайте его в проекты как обычного участника."),
                             QStringLiteral("Bot email — invite it to projects as a regular participant."))
                      : pick(QStringLiteral(
                                 "Проверка не пройдена или пропущена. Измените настройки в деталях бота и "
                                 "запустите его кнопкой внизу списка."),
                             QStringLiteral(
                                 "The check failed or was skipped. Change the settings in the bot details "
                                 "and start it with the button at the bottom of the list.")),
              created.agent.email);
        }
        co_return;
      }
      // Fix or cancel, as often as the user likes.
      std::optional<RunnerChoice> fixed;
      // Going back or dismissing the runner dialog leaves `fixed` empty, so the failure dialog
      // returns with the same output and no new check is run.
      while (!fixed) {
        if (!self)
          co_return;
        const FailChoice fail = co_await self->askFixAfterFailedVerify(check.output);
        // Handled before the wizard is tested, so the cleanup runs even if the screen has gone.
        // The local bot goes first, then its agent, and the fetch last so that the list shows the
        // result.
        if (fail == FailChoice::abort) {
          co_await parts.deleteMacBot(configPath);
          co_await parts.deleteAgent(config.agentId);
          co_await parts.fetch();
          co_return;
        }
        if (!self)
          co_return;
        const std::optional<RunnerAnswer> answer = co_await self->askRunner();
        if (answer && !answer->back)
          fixed = answer->choice;
      }
      // Only the runner choice changes; agent, name and folder stay, so no second agent is
      // created.
      config.choice = *fixed;
      // The path is taken from the new write, and the next round checks that file.
      configPath = co_await parts.writeConfig(config);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Without a visible page the failure is not shown anywhere from here.
  if (failure && self && parts.contextShown())
    self->showMessage(QStringLiteral("error"), pick(QStringLiteral("Ошибка"), QStringLiteral("Error")),
                      failureMessage(failure), QString(), QString());
}

// Never lets a failure of the check out: an exception becomes a result with `ok` false and its
// message as output, so `install` offers to fix it instead of ending the run.
QCoro::Task<BotCheckResult> BotSetupWizard::runVerifyStep(QString configPath, BotSetupConfig config,
                                                          QString token) {
  const QPointer<BotSetupWizard> self(this);
  DialogSeam *dialogs = m_parts.dialogs;
  const int checking =
      dialogs->open(DialogRequest{.component = bot_setup_dialog::kChecking, .dismissable = false});
  // Copied before the wait, since the check can outlast the wizard.
  const auto verify = m_parts.verify;
  BotCheckResult check;
  try {
    check = co_await verify(configPath, config, token);
  } catch (...) {
    check = BotCheckResult{.ok = false, .output = failureMessage(std::current_exception())};
  }
  // The seam goes with the screen that owns this wizard.
  if (self)
    dialogs->close(checking);
  co_return check;
}

// Anything but "fix" counts as abort, including a dismissed dialog, whose invalid answer converts
// to an empty string. The caller then deletes the bot.
QCoro::Task<BotSetupWizard::FailChoice> BotSetupWizard::askFixAfterFailedVerify(QString output) {
  const DialogRequest request{.component = bot_setup_dialog::kFix,
                              .properties = {{QStringLiteral("output"), output}}};
  const QVariant answer = co_await m_parts.dialogs->show(request);
  co_return answer.toString() == QLatin1String("fix") ? FailChoice::fix : FailChoice::abort;
}

// Opens the dialog and returns without waiting for an answer, so the run can end while the message
// is still on screen. The caller must first make sure that the wizard and its page are still
// there.
void BotSetupWizard::showMessage(const QString &kind, const QString &title, const QString &text,
                                 const QString &detail, const QString &email) {
  m_parts.dialogs->open(DialogRequest{.component = bot_setup_dialog::kMessage,
                                      .properties = {{QStringLiteral("kind"), kind},
                                                     {QStringLiteral("titleText"), title},
                                                     {QStringLiteral("text"), text},
                                                     {QStringLiteral("detail"), detail},
                                                     {QStringLiteral("email"), email}}});
}

} // namespace ostrel
