/*
 * Carries one task from its unanswered messages to a reply among its comments. Daemon::run posts a
 * progress comment, prepares the folder, attachments and prompt, and hands them to driveSession,
 * which runs the assistant and may restart it once without its old conversation. The session
 * writes its latest output into a shared string that a timer shows in the progress comment.
 * Messages arriving meanwhile sit in m_queued or m_forwarded until a turn deals with them. The
 * daemon can stop or vanish during an await, hence the shared `alive` flag and the checks after
 * awaits.
 */
#include "agent/run.h"

#include "agent/claude_session.h"
#include "agent/codex_session.h"
#include "agent/daemon.h"
#include "agent/daemon_internal.h"
#include "agent/opencode_session.h"
#include "agent/prompt.h"
#include "agent/runner/failure_patterns.h"
#include "agent/worktree.h"
#include "shared/mcp_tools.h"
#include "shared/utils/run_detached.h"

#include "shared/attachments/attachment_store.h"
#include "shared/utils/errors.h"
#include "shared/utils/public_web.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace ostrel {

// Shows minutes only, so while the tail is unchanged the text differs at most once a minute and
// the timer in run has nothing to edit in between.
QString pulse(const QDateTime &time) {
  return QStringLiteral("⏳ Готовлю ответ… (") + time.toString(QStringLiteral("HH:mm")) + u')';
}

QString pulseTick(const QDateTime &time, const QString &tail, const QString &stopLink) {
  QString text = pulse(time);
  if (!stopLink.isEmpty())
    text += QStringLiteral("\n[⏹ Остановить прогон](") + stopLink + u')';
  // The "~~~" fence shows the output literally, so Markdown inside it is not rendered.
  if (!tail.isEmpty())
    text += QStringLiteral("\n\n~~~\n") + tail + QStringLiteral("\n~~~");
  return text;
}

QString runStopLink(const QString &taskKey) {
  return publicWebAddress() + QStringLiteral("/cmd/run-stop?task=") + taskKey;
}

std::optional<QString> finalReply(const QString &text, bool answered) {
  // An assistant that has commented by itself needs no second reply. None therefore has two
  // meanings, already answered or nothing to say, and run tells them apart by `answered`.
  if (answered)
    return std::nullopt;
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty())
    return std::nullopt;
  return trimmed;
}

QString shortSession(const QString &id) {
  return id.size() > 8 ? id.left(8) : id;
}

QString attachmentCopyName(const AttachmentView &attachment) {
  const QString &original = attachment.original_file_name;
  // Both separators count on every platform: "a/b\c.txt" gives "c.txt". Without a separator the
  // index is -1, so the cut starts at 0 and keeps the whole name.
  const qsizetype cut = std::max(original.lastIndexOf(u'/'), original.lastIndexOf(u'\\'));
  const QString name = original.mid(cut + 1);
  const bool control =
      std::any_of(name.begin(), name.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
  // "." and ".." would point at a folder instead of a file, and a name that ends in a separator
  // leaves an empty text.
  if (!name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") && !control)
    return name;
  // The id names the copy only when it is one safe path segment itself.
  return AttachmentStore::isSafeId(attachment.id) ? attachment.id : QStringLiteral("attachment");
}

// Copies attachments into the run's folder and returns one prompt line for each that is there, in
// the order given. `files` remembers ids, copies and whether the folder was made, for repeated
// calls and for cleanUpAttachments. A failure costs only its own attachment.
QCoro::Task<QStringList> materialize(AttachmentFetcher &fetcher, RunAttachments &files,
                                     QList<AttachmentView> attachments, std::function<void(QString)> log) {
  QStringList lines;
  if (attachments.isEmpty())
    co_return lines;
  QSet<QString> used;
  // The names already in the folder are taken from the start, because QFile::copy does not
  // overwrite an existing file.
  for (const QString &name :
       QDir(files.folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
    used.insert(name);
  for (const AttachmentView &attachment : attachments) {
    // An attachment seen before, in this list or an earlier call with the same record, gives its
    // old line again instead of a second copy.
    if (const auto known = files.lines.constFind(attachment.id); known != files.lines.constEnd()) {
      lines.append(*known);
      continue;
    }
    try {
      const std::optional<QString> source = co_await fetcher.localFile(attachment);
      if (!source)
        continue;
      // Made only when there is a file to put in it, so a run whose attachments all lack a source
      // leaves no empty folder.
      if (!QFileInfo(files.folder).isDir()) {
        if (!QDir().mkpath(files.folder))
          throw OstrelError(QStringLiteral("каталог ") + files.folder + QStringLiteral(" не создаётся"));
        files.madeFolder = true;
      }
      const QString copy = files.folder + u'/' + deduplicateName(used, attachmentCopyName(attachment));
      if (!QFile::copy(*source, copy))
        throw OstrelError(QStringLiteral("не копируется в ") + copy);
      // Noted as soon as the file exists, so that cleanup knows about it whatever follows.
      files.copied.append(copy);
      const qint64 size = attachment.size.value_or(QFileInfo(copy).size());
      const QString line = QStringLiteral("- ") + copy + QStringLiteral(" (") + humanSize(size) + u')';
      files.lines.insert(attachment.id, line);
      lines.append(line);
    } catch (const std::exception &error) {
      log(QStringLiteral("вложение ") + attachment.original_file_name + QStringLiteral(": ") +
          QString::fromUtf8(error.what()) + QStringLiteral(" — пропускаю"));
    }
  }
  co_return lines;
}

// Removes just what materialize made: a folder that was there before stays, and so does one to
// which something else was added.
void cleanUpAttachments(const RunAttachments &files) {
  for (const QString &copy : files.copied)
    QFile::remove(copy);
  if (files.madeFolder)
    QDir().rmdir(files.folder); // only when empty
}

using daemon_detail::DaemonGone;
using daemon_detail::errorText;
using daemon_detail::fencedError;

namespace {

const QString kOwnerStopped = QStringLiteral("⏹ Прогон остановлен владельцем");
const QString kForwardHeading =
    QStringLiteral("Новое сообщение в чате задачи (ответь в треке через add_comment, как обычно):\n\n");

// Edits the progress comment; a failure is passed over, the next tick tries again.
QCoro::Task<> editProgress(LocalOstrel *api, QString commentId, QString text) {
  try {
    co_await api->editComment(commentId, text);
  } catch (const std::exception &) {
  }
}

// A session is handed to deleteLater: whoever still resumes on its last signal finds it alive.
void dispose(std::unique_ptr<RunnerSession> &session) {
  // release() empties the pointer, so the session is not deleted a second time, and later code
  // must not use it.
  if (session)
    session.release()->deleteLater();
}

} // namespace

QCoro::Task<std::unique_ptr<RunnerSession>> Daemon::startSession(QString key, QString prompt,
                                                                 QString workingDir,
                                                                 std::shared_ptr<QString> tail,
                                                                 std::optional<QString> resumeId) {
  // The callback shares ownership of the string, so it stays valid however long the session keeps
  // the callback.
  RunTail::OnTail onTail = [tail](const QString &text) { *tail = text; };
  const RunnerTimings timings = m_timings.runner;
  // Held locally so that the runner stays alive while a start is awaited, even if the daemon goes.
  const std::shared_ptr<const AgentRunner> runner = m_runner;
  switch (runner->kind()) {
  case AgentRunner::Kind::Codex: {
    std::unique_ptr<CodexSession> session =
        co_await CodexSession::start(runner, prompt, workingDir, onTail, resumeId, timings);
    co_return std::unique_ptr<RunnerSession>(std::move(session));
  }
  case AgentRunner::Kind::OpenCode: {
    // Its start takes a while: a stop meanwhile must reach it.
    std::function<void(RunnerSession &)> onCreated = [this, key](RunnerSession &created) {
      // Only a borrowed pointer; driveSession takes it out again once the start has returned.
      m_starting.insert(key, &created);
    };
    std::unique_ptr<OpenCodeSession> session =
        co_await OpenCodeSession::start(runner, prompt, workingDir, onTail, resumeId, timings, onCreated);
    co_return std::unique_ptr<RunnerSession>(std::move(session));
  }
  case AgentRunner::Kind::Claude:
    break;
  }
  std::unique_ptr<ClaudeSession> session =
      co_await ClaudeSession::start(runner, prompt, workingDir, onTail, resumeId, timings);
  co_return std::unique_ptr<RunnerSession>(std::move(session));
}

QCoro::Task<RunnerDoneEvent> Daemon::driveSession(QString key, QString prompt, QString workingDir,
                                                  std::shared_ptr<QString> tail) {
  const std::shared_ptr<bool> alive = m_alive;
  const std::optional<QString> stored = m_sessionStore[key];
  if (stored)
    log(QStringLiteral("↻ ") + key + QStringLiteral(": продолжаю сессию ") + shortSession(*stored));
  std::optional<QString> resume = stored;
  // After a failed resume the stored conversation stays until the cold start has finished a
  // turn: a cold start that fails as well (an outage, a wrong key) would otherwise replace it.
  bool keepStored = false;
  // At most two passes: the first resumes the stored conversation, the second starts cold because
  // the loop step clears `resume`. Without a stored conversation the first pass is already cold,
  // and as both `continue` branches need `resume`, it is also the last.
  for (int attempt = 0; attempt < 2; ++attempt, resume.reset()) {
    // The stored id is handed back with the stop, so run keeps the conversation for the next time.
    if (m_stoppedByOwner.contains(key))
      co_return RunnerDoneEvent{RunnerResult{QString(), stored}, kOwnerStopped};
    checkpoint(alive);
    std::unique_ptr<RunnerSession> session = co_await startSession(key, prompt, workingDir, tail, resume);
    if (*alive)
      m_starting.remove(key);
    if (!*alive || m_stopped) {
      // No assistant may outlive a stop: the one that came up meanwhile goes at once.
      session->kill();
      dispose(session);
      checkpoint(alive);
    }
    // Asked again because the owner may have stopped the run while the start was awaited.
    if (m_stoppedByOwner.contains(key)) {
      session->kill();
      // Read before dispose, which gives the session away.
      const std::optional<QString> current = keepStored ? stored : session->conversationId();
      dispose(session);
      co_return RunnerDoneEvent{RunnerResult{QString(), current}, kOwnerStopped};
    }
    // The map borrows the pointer while this function owns the session, so the entry has to be
    // removed before the session is disposed of.
    m_sessions.insert(key, session.get());
    // Saved at once rather than at the end, so a run that breaks off can still be resumed.
    if (const std::optional<QString> current = session->conversationId();
        current && current != stored && !keepStored)
      m_sessionStore.put(key, *current);

    // The prompt has already taken the queue as it stood. These are the messages that came since,
    // or on the second pass those the failed resume left behind.
    const QStringList sent = m_queued.take(key);
    for (const QString &text : sent) {
      log(QStringLiteral("➡ ") + key + QStringLiteral(": досылка очереди в идущий прогон — ") +
          text.section(u'\n', 0, 0));
      session->send(kForwardHeading + text);
    }

    bool turnFinished = false;
    // Declared after `turnFinished` and so destroyed before it: a subscription bound to this
    // object must not outlive the flag it writes to.
    QObject listener;
    QPointer<RunnerSession> guarded(session.get());
    session->subscribe(&listener, [this, key, guarded, keepStored, &turnFinished](const RunnerEvent &event) {
      if (!std::holds_alternative<RunnerTurnDoneEvent>(event))
        return;
      // The first finished turn proves that the cold start works; only now does its conversation
      // replace the stored one.
      if (keepStored && !turnFinished && guarded)
        if (const std::optional<QString> current = guarded->conversationId())
          m_sessionStore.put(key, *current);
      turnFinished = true;
      // A finished turn settles what was forwarded before it. The session is then asked to finish,
      // unless more text is queued.
      m_forwarded.remove(key);
      if (m_queued.value(key).isEmpty() && guarded)
        runDetached(guarded->finish(), QStringLiteral("finish ") + key);
    });
    std::optional<RunnerDoneEvent> done;
    std::optional<QString> failure;
    // Either way out ends as a RunnerDoneEvent: an exception becomes its error text, so the
    // restart rules below treat both alike.
    try {
      done = co_await session->done();
    } catch (const std::exception &error) {
      failure = errorText(error);
    }
    if (!*alive) {
      dispose(session);
      throw DaemonGone{};
    }
    // The entry is removed only if it still names this session, not one put there since.
    if (m_sessions.value(key) == session.get())
      m_sessions.remove(key);
    dispose(session);
    if (!done)
      done =
          RunnerDoneEvent{RunnerResult{}, failure.value_or(QStringLiteral("сессия закончилась без итога"))};
    // run stores whatever id comes back, even from a failed run, so a failed cold start must
    // return the old conversation.
    if (keepStored && !turnFinished && done->error)
      done->result.sessionId = stored;

    // A restart needs a resume that broke before any turn was finished. After a finished turn, or
    // on a stop, the error goes to the caller as it is.
    if (resume && done->error && !turnFinished && !m_stopped && !m_stoppedByOwner.contains(key)) {
      log(QStringLiteral("↻ ") + key + QStringLiteral(": сессия ") + shortSession(*resume) +
          QStringLiteral(" не возобновилась (") + *done->error + QStringLiteral(") — холодный старт"));
      // What this conversation never answered goes to the cold one, in the order it came.
      QStringList again = sent + m_forwarded.take(key);
      // With a sent at the start, b forwarded later and c still queued, the queue becomes a, b, c,
      // and the cold session takes it as soon as it is up.
      again += m_queued.value(key);
      if (!again.isEmpty())
        m_queued.insert(key, again);
      keepStored = true;
      continue;
    }
    // The session ended without an error, but its text reports a full context window. Resuming it
    // again would meet the same limit, so the stored id is dropped and the cold start's own id may
    // be saved at once.
    if (resume && !done->error && contextWindowRe().match(done->result.text).hasMatch()) {
      log(QStringLiteral("↻ ") + key + QStringLiteral(": сессия ") + shortSession(*resume) +
          QStringLiteral(" исчерпала контекстное окно — холодный старт"));
      m_sessionStore.remove(key);
      continue;
    }
    co_return *done;
  }
  throw OstrelError(QStringLiteral("два сеанса прогона исчерпаны"));
}

QCoro::Task<> Daemon::run(QString key, QList<RepoCandidate> catalog) {
  const std::shared_ptr<bool> alive = m_alive;
  const TaskView task = co_await byKey(key);
  checkpoint(alive);
  const QString taskId = task.id.value_or(QString());
  const QList<CommentView> comments = co_await m_api.getTaskComments(taskId);
  checkpoint(alive);
  // Removing the mark also uses it up, so a task is picked up once per interruption.
  const bool pickup = m_interrupted.remove(key);
  const bool botCommented = std::any_of(comments.begin(), comments.end(), [this](const CommentView &comment) {
    return comment.author.id == m_agentId;
  });
  // A task the bot never commented on always runs. Otherwise it takes a new message or an
  // interruption, since the interrupted run's progress comment is itself a comment by the bot.
  if (botCommented && !pickup && !hasNewMessages(key, comments)) {
    log(QStringLiteral("◦ ") + key + QStringLiteral(": неотвеченных сообщений нет — прогон не запускаю"));
    co_return;
  }
  log(QStringLiteral("▶ Прогон ") + key + QStringLiteral(": ") + task.title);

  const QString stopLink = runStopLink(key);
  const auto tail = std::make_shared<QString>();
  // Remembered as already shown, so a first tick with the same text sends no edit.
  auto lastShown = std::make_shared<QString>(pulseTick(now(), QString(), stopLink));
  const QString firstText = *lastShown;
  const QString progressId = co_await m_api.comment(taskId, firstText);
  checkpoint(alive);

  // Lives in the coroutine, so it stops by itself when run is left by an exception.
  QTimer pulseTimer;
  pulseTimer.setInterval(m_timings.pulse);
  QObject::connect(&pulseTimer, &QTimer::timeout, [this, alive, tail, lastShown, stopLink, progressId] {
    if (!*alive || m_stopped)
      return;
    const QString text = pulseTick(now(), *tail, stopLink);
    if (text == *lastShown)
      return;
    *lastShown = text;
    runDetached(editProgress(&m_api, progressId, text), QStringLiteral("pulse"));
  });
  pulseTimer.start();

  const QString branch = key.toLower();
  std::optional<QString> failure;
  try {
    // Workspace.
    const QString workdir = m_config.workdir.value_or(QString());
    QString workingDir = workdir;
    QString workspaceLines;
    // Stays empty when there is nothing to release: no repository at the working folder and none
    // below it.
    std::function<QCoro::Task<bool>()> release;
    if (isGitRepo(workdir)) {
      // Shared because `release` captures it and calls it long after this block has ended.
      auto manager = std::make_shared<WorktreeManager>(workdir);
      workingDir = co_await manager->prepare(key);
      checkpoint(alive);
      workspaceLines = worktreeLine(workingDir, branch);
      release = [manager, key] { return manager->release(key); };
    } else {
      QString runFolder;
      // The assistant works in the folder itself here. The run folder, such as "runs/abc-12" for
      // the key "ABC-12", is only named in the prompt and released afterwards.
      if (!catalog.isEmpty()) {
        QDir().mkpath(workdir + QStringLiteral("/runs"));
        runFolder = workdir + QStringLiteral("/runs/") + branch;
        release = [runFolder] { return WorktreeManager::releaseAt(runFolder); };
      }
      workspaceLines = workspaceSection(workdir, catalog, runFolder, branch);
    }

    // Attachments: the task's, then each comment's, newest first.
    const auto files = std::make_shared<RunAttachments>();
    files->folder = workingDir + QStringLiteral("/attachments/") + branch;
    // The record is shared through the map for as long as the run lasts and taken out again at the
    // end.
    m_runFiles.insert(key, files);
    QList<AttachmentView> attachments = task.attachments;
    for (const CommentView &comment : comments)
      attachments += comment.attachments;
    QStringList fileLines;
    if (m_attachments) {
      // Own reference for the time of the await, as materialize takes the fetcher by reference.
      const std::shared_ptr<AttachmentFetcher> fetcher = m_attachments;
      std::function<void(QString)> logLine = [this](QString line) { log(line); };
      fileLines = co_await materialize(*fetcher, *files, attachments, logLine);
      checkpoint(alive);
    }

    PromptSource source;
    source.charter = m_charter;
    source.botRules = m_botRules;
    source.agentId = m_agentId;
    source.ownerId = m_ownerId;
    source.contextTokens = m_config.initialProjectContextTokens;
    source.takeQueued = [this, key]() -> std::optional<QStringList> {
      // None and an empty list are different answers: none makes the prompt fall back to the
      // owner's comments.
      if (!m_queued.contains(key))
        return std::nullopt;
      return m_queued.take(key);
    };
    const QString prompt =
        co_await buildPrompt(m_api, source, task, key, workspaceLines, fileLines, progressId);
    checkpoint(alive);

    const RunnerDoneEvent done = co_await driveSession(key, prompt, workingDir, tail);
    checkpoint(alive);
    // Stored before the error is looked at, so a failed run can be resumed by the next one.
    if (done.result.sessionId)
      m_sessionStore.put(key, *done.result.sessionId);
    if (done.error)
      throw OstrelError(*done.error);

    // The copies lie inside the working folder, so they go first; left there, they could count as
    // uncommitted work and hold the worktree back.
    cleanUpAttachments(*files);
    const bool released = release ? co_await release() : true;
    checkpoint(alive);
    log(QStringLiteral("✔ ") + key + QStringLiteral(" завершён") +
        (released ? QString() : QStringLiteral(", worktree оставлен (есть незакоммиченное)")));
    const QString resultText = done.result.text.trimmed();
    if (!resultText.isEmpty())
      log(QStringLiteral("  итог: ") + resultText.section(u'\n', 0, 0));

    const QList<CommentView> after = co_await m_api.getTaskComments(taskId);
    checkpoint(alive);
    // Looks for a comment by the bot that is newer than the progress comment and is no context
    // card. The ids are compared as text, so their text order has to be the order of creation.
    const bool answered = std::any_of(after.begin(), after.end(), [&](const CommentView &comment) {
      return comment.id > progressId && comment.author.id == m_agentId &&
             !isContextCardMessage(comment.message);
    });
    const std::optional<QString> reply = finalReply(done.result.text, answered);
    // Three outcomes: the final text is posted if the assistant did not comment itself, a warning
    // if there is no text either, and nothing if it has already answered.
    if (reply) {
      const QString replyText = *reply;
      co_await m_api.comment(taskId, replyText);
    } else if (!answered) {
      const QString warning =
          QStringLiteral("⚠ Прогон завершился без ответа: модель вернула пустой текст. Проверьте выбор "
                         "модели и провайдера в "
                         "настройках бота (часть моделей работает только в вебе) и повторите сообщение.");
      co_await m_api.comment(taskId, warning);
    }
    checkpoint(alive);
    // Goes only after the reply is posted, so a daemon stopped in between still leaves the mark of
    // an unfinished run.
    co_await m_api.deleteComment(progressId);
    checkpoint(alive);
    // Finished turns clear this list, so what is left was forwarded after the last of them. It
    // joins the end of the queue and the task is marked for another run.
    const QStringList unanswered = m_forwarded.take(key);
    if (!unanswered.isEmpty()) {
      m_queued[key] += unanswered;
      markPending(key);
      log(QStringLiteral("↩ ") + key + QStringLiteral(": ") + QString::number(unanswered.size()) +
          QStringLiteral(" досланных без хода после них — хвост в очередь, подниму прогон заново"));
    }
  } catch (const DaemonGone &) {
    // Passed on ahead of the general handler, because everything after the block uses members of a
    // daemon that no longer exists.
    throw;
  } catch (const std::exception &error) {
    // Only the text is kept here: co_await is not allowed inside a handler, so the failure is
    // posted further down.
    failure = errorText(error);
  }
  pulseTimer.stop();
  m_runFiles.remove(key);
  if (!failure)
    co_return;

  if (m_stopped) {
    // The progress comment stays: the next start picks the task up.
    log(QStringLiteral("run ") + key +
        QStringLiteral(": остановлен вместе с демоном — оставлен для подхвата при старте"));
    co_return;
  }
  QString post;
  // Tests and clears the mark in one step, so the next run of this task does not count as stopped.
  if (m_stoppedByOwner.remove(key)) {
    log(QStringLiteral("run ") + key + QStringLiteral(": ") + kOwnerStopped);
    post = kOwnerStopped;
  } else {
    log(QStringLiteral("run ") + key + QStringLiteral(": ") + *failure);
    post = fencedError(QStringLiteral("⚠ Прогон упал с ошибкой:"), *failure);
  }
  // A comment that cannot be posted is passed over, so the progress comment still gets removed.
  try {
    co_await m_api.comment(taskId, post);
  } catch (const std::exception &) {
  }
  // The daemon may have gone during the post, and after a stop the progress comment has to remain
  // for the next start.
  if (!*alive || m_stopped)
    co_return;
  try {
    co_await m_api.deleteComment(progressId);
  } catch (const std::exception &) {
  }
}

} // namespace ostrel
