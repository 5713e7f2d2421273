/*
 * Runs a whole Daemon against a local replica and a scripted assistant process. SetUp fills the
 * replica and the settings, and a test may then adjust config, timings, runner or the fake's
 * scenario before startDaemon builds and starts the daemon. From there ownerSays writes a comment,
 * the replica's change wakes the daemon, and the test waits for comments, log lines or process
 * records. The daemon's callbacks write into the fixture, which therefore has to outlive it.
 */
#pragma once

#include "agent/daemon.h"
#include "agent/runner/fake_runner.h"

#include "shared/local_ostrel/local_ostrel_fixture.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ostrel::test {

inline const QString kBotId = QStringLiteral("M-bot");

// Runs start real processes: slow under the sanitizers, so waits that should succeed are long.
inline bool waitLong(const std::function<bool()> &done) {
  return waitUntil(done, std::chrono::seconds(20));
}

// One JSON object per line: dump() without an indent writes no line breaks, and the added newline
// ends the record.
inline std::string claudeResult(const std::string &text, const std::string &sessionId = "s-1") {
  return Json{{"type", "result"},
              {"subtype", "success"},
              {"is_error", false},
              {"result", text},
              {"session_id", sessionId}}
             .dump() +
         "\n";
}

// The extra pair of braces around the text block makes content an array of one object rather than
// an object.
inline std::string claudeSays(const std::string &text) {
  return Json{{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", text}}}}}}}
             .dump() +
         "\n";
}

// One turn that answers `text` after `delayMs`.
inline Json answerTurn(const std::string &text, int delayMs = 0, const std::string &sessionId = "s-1") {
  return {{"writes", {pause(delayMs), out(claudeResult(text, sessionId))}}};
}

// A bot with tasks ABC-1 (performed by the bot) and ABC-2, a daemon over the fake claude
// working in a plain folder, its log and its stored watermark.
class DaemonFixture : public LocalOstrelFixture {
protected:
  void SetUp() override {
    LocalOstrelFixture::SetUp();
    addBot(kBotId, QStringLiteral("Бот"));
    addProject(QStringLiteral("P1"), QStringLiteral("ABC"), {ownerMemberId, kBotId});
    addProject(QStringLiteral("P2"), QStringLiteral("XY"), {ownerMemberId, kBotId});
    addBotTask(QStringLiteral("T1"), QStringLiteral("P1"), 1, QStringLiteral("Первая"));
    addBotTask(QStringLiteral("T2"), QStringLiteral("P1"), 2, QStringLiteral("Вторая"));
    addBotTask(QStringLiteral("T3"), QStringLiteral("P2"), 3, QStringLiteral("Третья"));
    bot = api(kBotId);
    owner = api(ownerMemberId);
    // The assignments above are old news: only what follows reaches the bot.
    initialWatermark = QStringLiteral("hlc:%1:%2:%3").arg(clock.nowMs()).arg(remoteCounter).arg(otherDevice);
    // These are defaults for the test to change before makeDaemon, which copies config and timings
    // into the daemon's parts.
    config.server = QStringLiteral("local");
    config.runner = QStringLiteral("claude");
    config.workdir = work.path();
    config.isLocal = true;
    // 09:05 local time on the replica's day.
    QDateTime at = QDateTime::fromMSecsSinceEpoch(startMs);
    // Setting the local time of day makes the time in progress comments 09:05 in whatever time
    // zone the test runs.
    at.setTime(QTime(9, 5));
    daemonClock.set(at.toMSecsSinceEpoch());
    // Short pauses keep the tests quick; the kill wait stays long enough for real processes to
    // end.
    timings.retryPause = std::chrono::milliseconds(20);
    timings.pulse = std::chrono::milliseconds(40);
    timings.killTreeWait = std::chrono::milliseconds(3000);
    timings.runner = fastTimings();
  }

  // The log is printed just for failed tests. A running daemon is stopped and destroyed here,
  // while the API, clock and log it refers to still exist.
  void TearDown() override {
    if (HasFailure())
      for (const QString &line : logLines)
        std::fprintf(stderr, "log: %s\n", line.toUtf8().constData());
    if (daemon && !daemon->stopped())
      runTask(daemon->stop());
    daemon.reset();
  }

  // A task performed by the bot that it has greeted already: no fresh assignment, and the
  // owner's comments reach its inbox.
  void addBotTask(const QString &id, const QString &projectId, qint64 number, const QString &title) {
    // The bot's greeting follows its own task, and the second added afterwards gives later changes
    // a later time.
    addTask(id, projectId, number, title, kBotId);
    addComment(newUlid(), id, QStringLiteral("Привет"), kBotId);
    clock.advance(1000);
  }

  // Builds the daemon without starting it, for tests that expect start() to fail.
  void makeDaemon(const QString &runnerKind = QStringLiteral("claude")) {
    DaemonParts parts;
    parts.config = config;
    parts.api = bot.get();
    // A runner set by the test wins. Otherwise the kind is looked up by name but given the fake's
    // executable, so no real assistant is launched.
    parts.runner =
        runner ? runner
               : AgentRunner::byName(runnerKind, fake.folder() + QStringLiteral("/mcp.json"), std::nullopt,
                                     FakeRunner::executable(runnerKind.toLatin1().constData()), std::nullopt);
    // The sessions file lies beside this path, which is where sessionsFile() reads and where tests
    // put a stored session before the start.
    parts.configPath = work.filePath(QStringLiteral("bot/config.json"));
    parts.initialWatermark = initialWatermark;
    parts.log = [this](QString line) { logLines.append(line); };
    // The co_return makes the lambda a coroutine, as the task it returns requires.
    parts.onFatal = [this](QString text) -> QCoro::Task<> {
      fatal = text;
      co_return;
    };
    parts.onWatermark = [this](QString value) { watermarks.append(value); };
    parts.botRules = [] { return std::optional<QString>(); };
    // The wake callback keeps this plain pointer, so the replica must outlive the daemon's
    // subscription.
    Replica *source = replica.get();
    // The changes themselves are dropped: a batch merely says that something happened, and the
    // daemon reads its inbox to learn what.
    parts.wake.push_back([source](QObject *context, std::function<void()> onEvent) {
      return source->subscribeBatches(context, [onEvent](const ReplicaChanges &) { onEvent(); });
    });
    parts.clock = &daemonClock;
    parts.timings = timings;
    daemon = std::make_unique<Daemon>(std::move(parts));
  }

  void startDaemon(const QString &runnerKind = QStringLiteral("claude")) {
    makeDaemon(runnerKind);
    runTask(daemon->start());
  }

  // The clock moves first, so this comment is later than whatever was written before. The call
  // returns once the comment is stored.
  void ownerSays(const QString &taskId, const QString &text) {
    clock.advance(1000);
    runTask(owner->comment(taskId, text));
  }

  QList<CommentView> comments(const QString &taskId) { return runTask(bot->getTaskComments(taskId)); }
  // The bot's comments besides its greeting, newest first.
  QStringList botTexts(const QString &taskId) {
    // A progress draft counts as a bot text too, so a list with just the answer also proves that
    // the draft is gone.
    QStringList texts;
    for (const CommentView &comment : comments(taskId))
      if (comment.author.id == kBotId && comment.message != QStringLiteral("Привет"))
        texts.append(comment.message);
    return texts;
  }
  // Empty once the draft has been removed or replaced, which tests use as a sign that a run has
  // cleaned up.
  std::optional<QString> progressText(const QString &taskId) {
    for (const QString &text : botTexts(taskId))
      if (text.startsWith(LocalOstrel::progressCommentMarker))
        return text;
    return std::nullopt;
  }
  // Compares the whole line; use logHasPrefix when the end of a line varies.
  bool logHas(const QString &line) const { return logLines.contains(line); }
  bool logHasPrefix(const QString &prefix) const {
    return std::any_of(logLines.begin(), logLines.end(),
                       [&](const QString &line) { return line.startsWith(prefix); });
  }
  // Empty when the file does not exist, so a missing store fails a comparison instead of raising.
  QByteArray sessionsFile() {
    QFile file(work.filePath(QStringLiteral("bot/sessions.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir work;
  FakeRunner fake;
  // Separate from the replica's clock: it sets the daemon's time of day and budget day, and moving
  // one does not move the other.
  ManualClock daemonClock;
  AgentConfig config;
  DaemonTimings timings;
  // The daemon's runner when set, else the fake tool of the kind.
  std::shared_ptr<const AgentRunner> runner;
  std::optional<QString> initialWatermark;
  // The daemon holds a plain pointer to this object. Replace it before makeDaemon, not after.
  std::unique_ptr<LocalOstrel> bot;
  std::unique_ptr<LocalOstrel> owner;
  std::unique_ptr<Daemon> daemon;
  QStringList logLines;
  QStringList watermarks;
  std::optional<QString> fatal;
};

} // namespace ostrel::test
