/*
 * Feeds the logs screen: start and choose launch load, which reads the app log or a bot's log tail
 * and publishes the lines through emitIfAlive. That one function also rebuilds the chips on each
 * publish, so labels and selection follow the state they are shown with. Bot names arrive
 * separately from loadAgentNames and only change labels and export names. A coroutine that resumes
 * after a wait checks that the holder still exists and is open before touching it, and load also
 * checks that no newer load has begun.
 */
#include "app/page/logs/logs_holder.h"

#include "app/current_ostrel.h"
#include "app/kit/alert_if_fail.h"
#include "app/kit/app_overlay.h"
#include "app/l10n/app_localizations.h"
#include "app/local/app_log.h"
#include "platform/host_tools.h"
#include "platform/share_sink.h"
#include "shared/utils/run_detached.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>

namespace ostrel {
namespace {

bool matchesBot(const MacBot &bot, const AgentView &agent) {
  // A local bot without a member id matches nobody; it does not fall back to the e-mail
  // comparison.
  if (bot.local)
    return bot.memberId && agent.user.id == *bot.memberId;
  return agent.user.email == bot.email();
}

std::optional<MacBot> botAt(const QList<MacBot> &bots, const QString &configPath) {
  for (const MacBot &bot : bots) {
    if (bot.configPath == configPath)
      return bot;
  }
  return std::nullopt;
}

// QFile::copy leaves an existing file alone, so an earlier export is removed first. Yields the
// failure's text, empty on success.
QString copyReplacing(const QString &from, const QString &to) {
  if (QFileInfo::exists(to) && !QFile::remove(to))
    return QStringLiteral("Не удалось заменить %1").arg(to);
  // An object is used instead of the static QFile::copy because only the object keeps errorString
  // for the message.
  QFile source(from);
  if (!source.copy(to))
    return QStringLiteral("Не удалось скопировать %1 в %2: %3").arg(from, to, source.errorString());
  return {};
}

} // namespace

QString botLogChipLabel(const MacBot &bot, const std::optional<QList<AgentView>> &agents) {
  if (agents) {
    for (const AgentView &agent : *agents) {
      if (!matchesBot(bot, agent))
        continue;
      // A matching agent with a missing or blank name does not end the search, so a later match
      // can still supply the label.
      const QString name = agent.user.name.value_or(QString()).trimmed();
      if (!name.isEmpty())
        return name;
    }
  }
  return bot.name;
}

QString logExportFileName(const std::optional<MacBot> &bot, const std::optional<QList<AgentView>> &agents) {
  if (!bot)
    return kAppLogExportName;
  static const QRegularExpression separators(QStringLiteral("[/\\\\:]+"));
  // A label "a/b::c" gives "a-b-c-agent.log": the run "::" collapses into one dash, and no
  // separator is left to turn the name into a path.
  return botLogChipLabel(*bot, agents).replace(separators, QStringLiteral("-")) +
         QStringLiteral("-agent.log");
}

LogsHolder::LogsHolder(QObject *parent)
    : LogsHolder(LogsParts{AppLog::instance(), [] { return AppLog::instance().read(); },
                           [] { return localMacBots(); }, [] { return ostrel().getMyAgents(); },
                           HostTools::instance(), ShareSink::instance(), AppOverlay::instance()},
                 parent) {}

LogsHolder::LogsHolder(LogsParts parts, QObject *parent) : ScreenHolder(parent), m_parts(std::move(parts)) {
  // Set directly, without a signal, since nothing can be connected to an object still under
  // construction.
  m_state.chips = chipsFor(m_state);
  // The "App" chip's label follows the language.
  m_languageChange = connect(&ActiveLocalizations::instance(), &ActiveLocalizations::changed, this,
                             [this] { emitIfAlive(m_state); });
}

// Only the language connection is dropped here. A load already waiting is not stopped; it finds
// the holder closed when it resumes and returns.
void LogsHolder::cancelWork() {
  disconnect(m_languageChange);
}

void LogsHolder::start() {
  if (isClosed())
    return;
  // The two loads run side by side. A failing log load is alerted, while missing agent names just
  // leave the folder names in the chips.
  runAction([this] { return load(); });
  runDetached(loadAgentNames(), QStringLiteral("logs: agent names"));
}

void LogsHolder::choose(const QString &path) {
  if (isClosed())
    return;
  // The "App" chip carries an empty path, which becomes nullopt here, so the comparison below also
  // recognises a second press on "App".
  const std::optional<QString> source = path.isEmpty() ? std::nullopt : std::optional(path);
  if (source == m_state.source)
    return;
  LogsState next = m_state;
  next.source = source;
  // The new source must be published before load runs, because load takes its source from m_state.
  // The previous lines stay in the state, marked as loading, until the new ones replace them.
  emitIfAlive(std::move(next));
  runAction([this] { return load(); });
}

void LogsHolder::copy() {
  if (isClosed())
    return;
  // Copies the lines as shown, so a bot's log is limited to its loaded tail; saveToFile exports
  // the whole file.
  QGuiApplication::clipboard()->setText(m_state.lines.join(u'\n'));
  m_parts.feedback.notice(pick(QStringLiteral("Скопировано"), QStringLiteral("Copied")));
}

void LogsHolder::saveToFile() {
  if (isClosed())
    return;
  runAction([this] { return exportLog(); });
}

void LogsHolder::share() {
  if (isClosed())
    return;
  runAction([this] { return shareLog(); });
}

QCoro::Task<> LogsHolder::load() {
  const QPointer<LogsHolder> self(this);
  // Each load takes a number. If the app log is being read as load 1 and a bot is chosen, that
  // becomes load 2; when load 1 resumes, 1 differs from 2 and its lines are dropped.
  const int generation = ++m_loadGeneration;
  const std::optional<QString> source = m_state.source;
  LogsState loading = m_state;
  loading.loading = true;
  emitIfAlive(std::move(loading));

  QStringList lines;
  if (!source) {
    lines = co_await m_parts.readAppLog();
    if (!self || self->isClosed() || generation != self->m_loadGeneration)
      co_return;
  } else {
    QString tail;
    try {
      // This read does not suspend, so no other load can start in between and the generation needs
      // no second check.
      tail = macBotLogTail(*source, kShownLogLines);
    } catch (const std::exception &) {
      // The failure is shown by the action; the screen stops waiting for lines.
      LogsState failed = m_state;
      failed.loading = false;
      failed.lines.clear();
      emitIfAlive(std::move(failed));
      throw;
    }
    // Splitting "a\n\nb\n" gives "a", "", "b" and "", of which only "a" and "b" are kept. Kept
    // lines retain their own indentation.
    for (const QString &line : tail.split(u'\n')) {
      if (!line.trimmed().isEmpty())
        lines.append(line);
    }
  }
  // Copied from m_state after the wait, so agent names that arrived meanwhile are not overwritten.
  LogsState next = m_state;
  next.lines = std::move(lines);
  next.loading = false;
  emitIfAlive(std::move(next));
}

QCoro::Task<> LogsHolder::loadAgentNames() {
  // Without bots there are no labels to improve, so the account is not asked.
  if (m_parts.bots().isEmpty())
    co_return;
  const QPointer<LogsHolder> self(this);
  std::optional<MyAgents> mine;
  try {
    mine = co_await m_parts.myAgents();
  } catch (const std::exception &) {
    // The labels stay the folder names.
    co_return;
  }
  if (!self || self->isClosed())
    co_return;
  LogsState next = m_state;
  next.agents = mine->agents;
  emitIfAlive(std::move(next));
}

QCoro::Task<> LogsHolder::exportLog() {
  const QPointer<LogsHolder> self(this);
  std::optional<MacBot> bot;
  std::optional<QString> file;
  if (m_state.source) {
    // A bot whose configuration is gone has no log to export; the app log is not its stand-in.
    bot = botAt(m_parts.bots(), *m_state.source);
    if (bot)
      file = bot->logPath();
  } else {
    file = m_parts.appLog.file();
  }
  if (!file || !QFileInfo::exists(*file)) {
    m_parts.feedback.notice(pick(QStringLiteral("Журнал пуст — выгружать нечего"),
                                 QStringLiteral("The log is empty — nothing to export")));
    co_return;
  }
  // The file and bot were settled before this wait, so choosing another chip while the picker is
  // open does not change what is exported. A cancelled picker ends the export without a notice.
  const std::optional<QString> folder = co_await m_parts.hostTools.pickDirectory();
  if (!folder || !self || self->isClosed())
    co_return;
  const QString target = *folder + u'/' + logExportFileName(bot, m_state.agents);
  const QString failure = copyReplacing(*file, target);
  if (!failure.isEmpty()) {
    m_parts.feedback.notice(failure);
    co_return;
  }
  m_parts.feedback.notice(pick(QStringLiteral("Сохранено"), QStringLiteral("Saved")) + QStringLiteral(": ") +
                          target);
}

QCoro::Task<> LogsHolder::shareLog() {
  if (m_state.source) {
    // Only the configuration path is filled in to obtain the log path; unlike exportLog, this does
    // not look the bot up in the current list.
    MacBot bot;
    bot.configPath = *m_state.source;
    m_parts.share.shareFile(bot.logPath());
    co_return;
  }
  // The log file is preferred; the text held in memory is shared only when there is no file. The
  // notice appears only if that text ended up on the clipboard.
  if (const std::optional<QString> &file = m_parts.appLog.file()) {
    m_parts.share.shareFile(*file);
    co_return;
  }
  if (m_parts.share.shareText(m_parts.appLog.memoryText()) == SharedTo::clipboard)
    m_parts.feedback.notice(pick(QStringLiteral("Скопировано"), QStringLiteral("Copied")));
}

QList<LogChip> LogsHolder::chipsFor(const LogsState &state) const {
  QList<LogChip> chips{{pick(QStringLiteral("Приложение"), QStringLiteral("App")), QString(), !state.source}};
  // An empty source equals no path, so then only "App" is selected. If the chosen bot has left the
  // list, no chip is selected.
  for (const MacBot &bot : m_parts.bots())
    chips.append({botLogChipLabel(bot, state.agents), bot.configPath, state.source == bot.configPath});
  return chips;
}

void LogsHolder::emitIfAlive(LogsState next) {
  if (isClosed())
    return;
  next.chips = chipsFor(next);
  m_state = std::move(next);
  emit stateChanged();
}

void LogsHolder::runAction(Action action) {
  // alertIfFail returns a callable, and the trailing parentheses start it at once without waiting
  // for the result.
  alertIfFail(m_parts.feedback, this, std::move(action))();
}

} // namespace ostrel
