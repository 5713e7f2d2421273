/*
 * Follows a bot's runs from the owner's comment to the posted answer, including failures, resumed
 * sessions, limits, restarts and stops. Most tests script the fake assistant, start the daemon,
 * write as the owner and wait for a visible effect. A scenario must be set before the message that
 * triggers its run. Sweeps and runs proceed on the event loop, so results are awaited, while
 * checks that nothing happens wait for a short fixed time.
 */
#include "daemon_fixture.h"

#include "git_sandbox.h"
#include "shared/utils/errors.h"

#include <QElapsedTimer>

namespace ostrel::test {
namespace {

// The time comes from the fixture's daemon clock and the link names ABC-1, so this text fits
// drafts of task T1 alone.
const QString kProgress0905 =
    QStringLiteral("⏳ Готовлю ответ… (09:05)\n[⏹ Остановить "
                   "прогон](https://ostrel.app/cmd/run-stop?task=ABC-1)");

TEST_F(DaemonFixture, RunShowsProgressPostsTheAnswerOnceAndStoresTheSession) {
  // The pauses keep two states on show long enough to be seen: the draft before the assistant has
  // spoken, and the draft with its first words.
  fake.setScenario({{"turns",
                     {{{"writes",
                        {pause(150), out(claudeSays("Смотрю код")), pause(300),
                         out(claudeResult("Готово", "sess-1"))}}}}}});
  startDaemon();
  ownerSays(QStringLiteral("T1"), QStringLiteral("Сделай вход"));

  ASSERT_TRUE(waitLong([&] { return progressText(QStringLiteral("T1")).has_value(); }));
  EXPECT_EQ(progressText(QStringLiteral("T1")), kProgress0905);
  // The '~' belongs to the fence around the assistant's words, so it marks the second state of the
  // draft.
  ASSERT_TRUE(
      waitLong([&] { return progressText(QStringLiteral("T1")).value_or(QString()).contains(u'~'); }));
  EXPECT_TRUE(progressText(QStringLiteral("T1"))->startsWith(kProgress0905 + QStringLiteral("\n\n~~~\n")));
  EXPECT_TRUE(progressText(QStringLiteral("T1"))->endsWith(QStringLiteral("\n~~~")));

  ASSERT_TRUE(waitLong([&] { return !daemon->isRunning(QStringLiteral("ABC-1")); }));
  // A single text means that the draft is gone and the answer was not posted twice.
  EXPECT_EQ(botTexts(QStringLiteral("T1")), QStringList{QStringLiteral("Готово")});
  EXPECT_EQ(sessionsFile(), QByteArray("{\n  \"ABC-1\": \"sess-1\"\n}"));
  EXPECT_TRUE(logHas(QStringLiteral("▶ Прогон ABC-1: Первая")));
  EXPECT_TRUE(logHas(QStringLiteral("✔ ABC-1 завершён")));
  EXPECT_TRUE(logHas(QStringLiteral("  итог: Готово")));
  EXPECT_TRUE(logHas(QStringLiteral("Workdir ") + work.path() +
                     QStringLiteral(": git-репозиториев нет — прогоны работают с файлами напрямую")));
  ASSERT_EQ(fake.records("start").size(), 1u);
  EXPECT_EQ(QString::fromStdString(fake.records("start")[0]["cwd"].get<std::string>()), work.path());
  EXPECT_TRUE(fake.inputs().value(0).contains(QStringLiteral("Владелец: Сделай вход")));
  // The watermark is stored after the sweep that saw the message.
  EXPECT_FALSE(watermarks.isEmpty());
  EXPECT_EQ(watermarks.last(), daemon->watermark());

  // The same task with nothing new does not run again.
  fake.setScenario({{"turns", {answerTurn("ещё")}}});
  // A like wakes a sweep without being a message. The new scenario would answer "ещё" if the task
  // wrongly ran, and the count of starts would become 2.
  runTask(bot->setTaskLike({QStringLiteral("T1"), true})); // any change wakes a sweep
  ASSERT_TRUE(waitLong([&] { return !daemon->isRunning(QStringLiteral("ABC-1")); }));
  EXPECT_EQ(fake.records("start").size(), 1u);
}

TEST_F(DaemonFixture, EndsOfARun) {
  // Each case names the comments that must remain when its run is over: an error note, a note
  // about an empty answer, or what the assistant posted itself.
  const struct {
    const char *name;
    Json scenario;
    bool answerThroughTools;
    QStringList posted;
  } cases[] = {
      {"failure",
       {{"turns", {{{"exit", 1}}}}},
       false,
       {QStringLiteral("⚠ Прогон упал с ошибкой:\n\n```\nАгент завершился с кодом 1\n```")}},
      {"empty answer",
       {{"turns", {answerTurn("  ")}}},
       false,
       {QStringLiteral(
           "⚠ Прогон завершился без ответа: модель вернула пустой текст. Проверьте выбор модели и "
           "провайдера в настройках бота (часть моделей работает только в вебе) и повторите сообщение.")}},
      {"answer through the tools",
       {{"turns", {answerTurn("итог", 400)}}},
       true,
       {QStringLiteral("Ответ из MCP")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QString taskId = QStringLiteral("T-") + QString::fromLatin1(c.name);
    // The position in the array gives numbers 10, 11 and 12, clear of the fixture's tasks 1 to 3.
    // This needs c to be a reference into the array, not a copy.
    const qint64 number = 10 + qint64(&c - cases);
    addBotTask(taskId, QStringLiteral("P1"), number, QStringLiteral("Задача"));
    fake.setScenario(c.scenario);
    // One daemon serves the whole loop, so later cases add their tasks while it is running.
    if (!daemon)
      startDaemon();
    ownerSays(taskId, QStringLiteral("Вопрос"));
    const QString key = QStringLiteral("ABC-") + QString::number(number);
    // The turn's 400 ms pause leaves time to post as the assistant would through its tools. The 📌
    // card does not count as an answer, but the second comment does, so the final text "итог" must
    // not be posted as well.
    if (c.answerThroughTools) {
      ASSERT_TRUE(waitLong([&] { return progressText(taskId).has_value(); }));
      runTask(bot->comment(taskId, QStringLiteral("📌 Контекст\nкарточка"))); // no answer by itself
      runTask(bot->comment(taskId, QStringLiteral("Ответ из MCP")));
    }
    auto answers = [&] {
      QStringList texts = botTexts(taskId);
      texts.removeIf([](const QString &text) { return text.startsWith(QStringLiteral("📌")); });
      return texts;
    };
    // Waiting for a text alone would be too early, since the draft is a bot text too. The run must
    // have ended and the draft must be gone.
    ASSERT_TRUE(
        waitLong([&] { return !answers().isEmpty() && !daemon->isRunning(key) && !progressText(taskId); }));
    const QStringList texts = answers();
    EXPECT_EQ(texts, c.posted);
  }
}

TEST_F(DaemonFixture, FailedResumeStartsColdAndHandsOverWhatItNeverAnswered) {
  // The stored session has to be on disk before the daemon starts, or the first run would be a
  // cold one.
  QDir().mkpath(work.filePath(QStringLiteral("bot")));
  QFile stored(work.filePath(QStringLiteral("bot/sessions.json")));
  ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
  stored.write("{\"ABC-1\": \"old-session-42\"}");
  stored.close();
  const Json failedResume = {{"type", "result"},  {"subtype", "error_during_execution"},
                             {"is_error", true},  {"num_turns", 0},
                             {"session_id", "x"}, {"errors", {"No conversation found"}}};
  // resumeTurns script the process that resumes a session, turns the cold one after it. The 400 ms
  // pause keeps the resumed process alive long enough to receive a second message before it fails.
  fake.setScenario(
      {{"resumeTurns", {{{"writes", {pause(400), out(failedResume.dump() + "\n")}}, {"exit", 1}}}},
       {"turns", {answerTurn("Холодный ответ", 0, "s-cold")}}});
  startDaemon();
  ownerSays(QStringLiteral("T1"), QStringLiteral("Первое"));
  ASSERT_TRUE(waitLong([&] { return fake.records("start").size() == 1; }));
  // A recorded start does not mean that the prompt was delivered. Either sign shows that the run
  // now takes input, so the next message is forwarded instead of waiting in the queue.
  ASSERT_TRUE(waitLong(
      [&] { return logHasPrefix(QStringLiteral("➡ ABC-1: досылка очереди")) || fake.inputs().size() >= 1; }));
  ownerSays(QStringLiteral("T1"), QStringLiteral("Второе")); // forwarded into the resumed session
  ASSERT_TRUE(waitLong([&] { return logHas(QStringLiteral("➡ ABC-1: досылка в идущий прогон — Второе")); }));

  ASSERT_TRUE(waitLong([&] { return !daemon->isRunning(QStringLiteral("ABC-1")); }));
  // The log shortens a session id to its first eight characters: old-session-42 appears as
  // old-sess.
  EXPECT_TRUE(logHas(QStringLiteral("↻ ABC-1: продолжаю сессию old-sess")));
  EXPECT_TRUE(
      logHasPrefix(QStringLiteral("↻ ABC-1: сессия old-sess не возобновилась (Агент завершился с кодом 1")));
  // The message already handed to the failed session is handed on to the cold run, so it is not
  // lost.
  EXPECT_TRUE(logHas(QStringLiteral("➡ ABC-1: досылка очереди в идущий прогон — Второе")));
  // Record 0 is the resumed process and record 1 the cold one, which must come without --resume.
  ASSERT_EQ(fake.records("start").size(), 2u);
  EXPECT_FALSE(fake.argv(1).contains(QStringLiteral("--resume")));
  EXPECT_EQ(botTexts(QStringLiteral("T1")), QStringList{QStringLiteral("Холодный ответ")});
  // The cold run succeeded, so its id replaces the old one.
  EXPECT_EQ(sessionsFile(), QByteArray("{\n  \"ABC-1\": \"s-cold\"\n}"));
}

TEST_F(DaemonFixture, AColdStartThatFailsTooKeepsTheStoredConversation) {
  QDir().mkpath(work.filePath(QStringLiteral("bot")));
  QFile stored(work.filePath(QStringLiteral("bot/sessions.json")));
  ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
  stored.write("{\"ABC-1\": \"old-session-42\"}");
  stored.close();
  // Both attempts meet the same outage; the cold one has told its new id before it fails.
  const Json outage = {{"type", "result"},       {"subtype", "error_during_execution"},
                       {"is_error", true},       {"num_turns", 0},
                       {"session_id", "s-cold"}, {"errors", {"API Error: 500"}}};
  // The init line makes s-cold known while the run is still going, so a daemon that stored ids as
  // soon as it saw them would lose the old one here.
  const Json failing = {
      {"writes",
       {out(Json{{"type", "system"}, {"subtype", "init"}, {"session_id", "s-cold"}}.dump() + "\n"),
        out(outage.dump() + "\n")}},
      {"exit", 1}};
  fake.setScenario({{"resumeTurns", {failing}}, {"turns", {failing}}});
  startDaemon();
  ownerSays(QStringLiteral("T1"), QStringLiteral("Вопрос"));
  // Two starts show that the cold attempt was made as well; the second condition waits for it to
  // end.
  ASSERT_TRUE(waitLong(
      [&] { return fake.records("start").size() == 2 && !daemon->isRunning(QStringLiteral("ABC-1")); }));
  ASSERT_TRUE(waitLong([&] { return !progressText(QStringLiteral("T1")); }));
  // An id replaces the stored one after a successful run. Here neither attempt succeeded, so the
  // file and the store in memory both keep the old conversation.
  EXPECT_EQ(sessionsFile(), QByteArray("{\n  \"ABC-1\": \"old-session-42\"\n}"));
  EXPECT_EQ(daemon->sessionStore()[QStringLiteral("ABC-1")], QStringLiteral("old-session-42"));
}

TEST_F(DaemonFixture, ContextWindowResultDropsTheStoredConversation) {
  QDir().mkpath(work.filePath(QStringLiteral("bot")));
  QFile stored(work.filePath(QStringLiteral("bot/sessions.json")));
  ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
  stored.write("{\"ABC-1\": \"old-session-42\"}");
  stored.close();
  // This result is marked as a success, so its text is the one sign that the context window is
  // full.
  fake.setScenario({{"resumeTurns", {answerTurn("Prompt is too long", 0, "old-session-42")}},
                    {"turns", {answerTurn("Свежий ответ", 0, "s-2")}}});
  startDaemon();
  ownerSays(QStringLiteral("T1"), QStringLiteral("Вопрос"));
  // The exact list also proves that "Prompt is too long" was not posted as an answer.
  ASSERT_TRUE(waitLong(
      [&] { return botTexts(QStringLiteral("T1")) == QStringList{QStringLiteral("Свежий ответ")}; }));
  EXPECT_TRUE(logHas(QStringLiteral("↻ ABC-1: сессия old-sess исчерпала контекстное окно — холодный старт")));
  ASSERT_TRUE(waitLong([&] { return !daemon->isRunning(QStringLiteral("ABC-1")); }));
  EXPECT_EQ(sessionsFile(), QByteArray("{\n  \"ABC-1\": \"s-2\"\n}"));
}

TEST_F(DaemonFixture, MessagesAfterTheLastTurnGoBackToTheQueueAndRunAgain) {
  // The delay leaves about a second between the last turn and the end of the process. Messages
  // sent in that gap are accepted by the run but get no turn.
  fake.setScenario({{"eofDelayMs", 1000}, {"turns", {answerTurn("Первый ответ")}}});
  startDaemon();
  ownerSays(QStringLiteral("T1"), QStringLiteral("Вопрос"));
  // The eof record shows that the assistant's input has ended, so the two messages below come
  // after the last turn.
  ASSERT_TRUE(waitLong([&] { return !fake.records("eof").empty(); }));
  ownerSays(QStringLiteral("T1"), QStringLiteral("Ещё раз"));
  ownerSays(QStringLiteral("T1"), QStringLiteral("И ещё"));
  ASSERT_TRUE(waitLong([&] {
    return logHas(
        QStringLiteral("↩ ABC-1: 2 досланных без хода после них — хвост в очередь, подниму прогон заново"));
  }));
  ASSERT_TRUE(waitLong([&] { return fake.records("start").size() == 2; }));
  // The runner records its start before it has read the prompt from its input.
  const QString tail = QStringLiteral("Владелец: Ещё раз\\n\\nВладелец: И ещё");
  // Both messages reach the new run in one prompt, with a blank line between them. The pattern
  // holds a literal backslash and n because the recorded input keeps line breaks escaped.
  EXPECT_TRUE(waitLong([&] { return fake.inputs().value(fake.inputs().size() - 1).contains(tail); }))
      << fake.inputs().join(u'\n').toStdString();
}

TEST_F(DaemonFixture, BudgetHoldsTasksUntilTheDayRolls) {
  // T1 uses up the day's single run, so T3 is held although it belongs to another project.
  config.dailyRunBudget = 1;
  fake.setScenario({{"turns", {answerTurn("ok")}}});
  startDaemon();
  ownerSays(QStringLiteral("T1"), QStringLiteral("раз"));
  // Waiting for the answer makes sure that the first run was counted before the second task asks
  // for one.
  ASSERT_TRUE(waitLong([&] { return botTexts(QStringLiteral("T1")) == QStringList{QStringLiteral("ok")}; }));
  ownerSays(QStringLiteral("T3"), QStringLiteral("два"));
  const QString budgetLine = QStringLiteral("Дневной бюджет прогонов исчерпан — XY-3 не запускается");
  ASSERT_TRUE(waitLong([&] { return logHas(budgetLine); }));
  ownerSays(QStringLiteral("T3"), QStringLiteral("три")); // every sweep repeats the line
  ASSERT_TRUE(waitLong([&] { return logLines.count(budgetLine) >= 2; }));
  EXPECT_EQ(fake.records("start").size(), 1u);

  // 24 hours are 86,400,000 ms, which takes the daemon from 09:05 to the next day.
  daemonClock.advance(24 * 3600 * 1000);
  // The like brings a change that wakes a sweep but adds no message, so what runs now is the
  // message held since the day before.
  runTask(owner->setTaskLike({QStringLiteral("T3"), true}));
  ASSERT_TRUE(waitLong([&] { return botTexts(QStringLiteral("T3")) == QStringList{QStringLiteral("ok")}; }));
}

TEST_F(DaemonFixture, ZeroBudgetStartsNothing) {
  // Zero is a real limit here, not a sign for "no limit".
  config.dailyRunBudget = 0;
  startDaemon();
  ownerSays(QStringLiteral("T1"), QStringLiteral("раз"));
  ASSERT_TRUE(waitLong(
      [&] { return logHas(QStringLiteral("Дневной бюджет прогонов исчерпан — ABC-1 не запускается")); }));
  EXPECT_TRUE(fake.records("start").empty());
  // The held task stays pending, so its message is not lost.
  EXPECT_TRUE(daemon->pending().contains(QStringLiteral("ABC-1")));
}

TEST_F(DaemonFixture, OneSlotPerProjectHoldsTheSecondTaskSilently) {
  config.projectSlots = 1;
  // The half-second turn keeps the project's one slot taken while the other two messages arrive.
  fake.setScenario({{"turns", {answerTurn("ok", 500)}}});
  startDaemon();
  ownerSays(QStringLiteral("T1"), QStringLiteral("раз"));
  ASSERT_TRUE(waitLong([&] { return fake.records("start").size() == 1; }));
  ownerSays(QStringLiteral("T2"), QStringLiteral("два"));
  ownerSays(QStringLiteral("T3"), QStringLiteral("три")); // another project is not held up
  // The second start must be T3's, as the checks below find T1 still running and T2 waiting.
  ASSERT_TRUE(waitLong([&] { return fake.records("start").size() == 2; }));
  EXPECT_TRUE(daemon->isRunning(QStringLiteral("ABC-1")));
  EXPECT_FALSE(daemon->isRunning(QStringLiteral("ABC-2")));
  EXPECT_TRUE(daemon->pending().contains(QStringLiteral("ABC-2")));
  // Waiting for a slot writes no budget line, so the two reasons for holding a task stay distinct.
  EXPECT_FALSE(logHasPrefix(QStringLiteral("Дневной бюджет")));
  // T2 starts when T1 frees the slot, without a new message from the owner.
  ASSERT_TRUE(waitLong([&] { return botTexts(QStringLiteral("T2")) == QStringList{QStringLiteral("ok")}; }));
}

TEST_F(DaemonFixture, CatchUpClearsDanglingProgressAndPicksUpInterruptedRuns) {
  config.dailyRunBudget = 0; // only the catch-up is looked at
  // Builds what an interrupted daemon leaves behind. T1 has a question followed by a draft, so a
  // message is waiting. T2 has an answer followed by a draft, so the draft alone shows that a run
  // was cut off.
  addComment(QStringLiteral("C1"), QStringLiteral("T1"), QStringLiteral("Сделай"));
  clock.advance(1000);
  addComment(QStringLiteral("C2"), QStringLiteral("T1"), QStringLiteral("⏳ Готовлю ответ… (08:00)"), kBotId);
  clock.advance(1000);
  addComment(QStringLiteral("C3"), QStringLiteral("T2"), QStringLiteral("Ответ бота"), kBotId);
  clock.advance(1000);
  addComment(QStringLiteral("C4"), QStringLiteral("T2"), QStringLiteral("⏳ Готовлю ответ… (08:01)"), kBotId);
  startDaemon();
  // No wait is needed: the catch-up is complete when start() returns.
  EXPECT_TRUE(
      logHas(QStringLiteral("🧹 ABC-1: убрал висячий черновик прогона")));
  EXPECT_TRUE(logHas(QStringLiteral("⏳ После простоя ABC-1: ждёт ответа (1 сообщ.)")));
  EXPECT_TRUE(logHas(QStringLiteral("↻ ABC-2: прогон прерван рестартом — подхватываю")));
  EXPECT_EQ(daemon->pending(), (QStringList{QStringLiteral("ABC-1"), QStringLiteral("ABC-2")}));
  EXPECT_FALSE(progressText(QStringLiteral("T1")));
  EXPECT_FALSE(progressText(QStringLiteral("T2")));
  // The catch-up stores its watermark once, and no sweep has added another yet.
  ASSERT_EQ(watermarks.size(), 1);
  EXPECT_EQ(watermarks[0], daemon->watermark());
  EXPECT_TRUE(logHasPrefix(QStringLiteral("Агент Бот слушает local (сборка 3.0.0-638, раннер ")));
}

TEST_F(DaemonFixture, AHumanMemberIsNoBot) {
  // Must come before makeDaemon, which takes a plain pointer to the API object.
  bot = api(ownerMemberId);
  makeDaemon();
  try {
    runTask(daemon->start());
    FAIL() << "started";
  } catch (const OstrelError &error) {
    // The middle of the message is left unchecked; the two ends identify the error.
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("Токен не агентский: ")));
    EXPECT_TRUE(error.message().endsWith(QStringLiteral(". Возьмите токен, выданный при создании агента.")));
  }
}

TEST_F(DaemonFixture, OwnerStopKillsTheWholeTreeAndSaysSo) {
  // The turn hangs, so the run can end only by being stopped. The grandchild shows whether the
  // kill reaches beyond the direct child.
  fake.setScenario({{"grandchild", true}, {"turns", {{{"hang", true}}}}});
  startDaemon();
  ownerSays(QStringLiteral("T1"), QStringLiteral("Долгое"));
  // Waits until the grandchild exists and the prompt was read, so the stop meets a run that is
  // fully under way.
  ASSERT_TRUE(waitLong([&] { return !fake.records("grandchild").empty() && !fake.inputs().isEmpty(); }));
  const qint64 tool = fake.records("start")[0]["pid"].get<qint64>();
  const qint64 grandchild = fake.records("grandchild")[0]["grandchild"].get<qint64>();
  daemon->stopRun(QStringLiteral("ABC-9")); // not running: nothing, no line
  daemon->stopRun(QStringLiteral("ABC-1"));
  // Checked without waiting, since stopRun writes this line before it returns.
  EXPECT_TRUE(logHas(QStringLiteral(
      "⏹ ABC-1: прогон остановлен владельцем (кнопка run_stop)")));
  EXPECT_FALSE(logHasPrefix(QStringLiteral("⏹ ABC-9")));
  ASSERT_TRUE(waitLong([&] { return !daemon->isRunning(QStringLiteral("ABC-1")); }));
  // The stop note is the one text left, so the draft was removed or replaced.
  EXPECT_EQ(botTexts(QStringLiteral("T1")),
            QStringList{QStringLiteral("⏹ Прогон остановлен владельцем")});
  EXPECT_TRUE(
      logHas(QStringLiteral("run ABC-1: ⏹ Прогон остановлен владельцем")));
  // The processes may outlast the run's entry by a moment, so their end is awaited.
  EXPECT_TRUE(waitLong([&] { return processGone(tool) && processGone(grandchild); }));
}

TEST_F(DaemonFixture, StopEndsTheRunAndKeepsItsProgressForThePickup) {
  fake.setScenario({{"grandchild", true}, {"turns", {{{"hang", true}}}}});
  startDaemon();
  ownerSays(QStringLiteral("T1"), QStringLiteral("Долгое"));
  ASSERT_TRUE(waitLong([&] { return !fake.records("grandchild").empty() && !fake.inputs().isEmpty(); }));
  const qint64 grandchild = fake.records("grandchild")[0]["grandchild"].get<qint64>();
  // Returns after the process tree has been ended, which is why the next checks do not wait.
  runTask(daemon->stop());
  EXPECT_TRUE(processGone(grandchild));
  EXPECT_FALSE(daemon->isRunning(QStringLiteral("ABC-1")));
  EXPECT_TRUE(
      logHas(QStringLiteral("run ABC-1: остановлен вместе с демоном — оставлен для подхвата при старте")));
  // Unlike a stop by the owner, this one leaves the draft in place. At the next start the catch-up
  // takes such a draft as the sign of an interrupted run.
  EXPECT_EQ(progressText(QStringLiteral("T1")).value_or(QString()), kProgress0905);
  EXPECT_EQ(botTexts(QStringLiteral("T1")).size(), 1);

  // After the stop nothing starts: a new message wakes no sweep.
  ownerSays(QStringLiteral("T2"), QStringLiteral("ещё"));
  // A fixed wait of 300 ms, because the absence of a start gives no event to wait for.
  EXPECT_FALSE(waitUntil([&] { return fake.records("start").size() > 1; }, std::chrono::milliseconds(300)));
}

TEST_F(DaemonFixture, AStopWhileAnOpenCodeServerStartsEndsItAtOnce) {
  // A server that never listens: its start would wait out the whole start limit.
  timings.runner.serveConnect = std::chrono::seconds(60);
  fake.setScenario({{"opencode", {{"silent", true}}}});
  startDaemon(QStringLiteral("opencode"));
  const auto startedServers = [&] { return fake.records("start").size(); };

  ownerSays(QStringLiteral("T1"), QStringLiteral("Вопрос"));
  ASSERT_TRUE(waitLong([&] { return startedServers() == 1; }));
  daemon->stopRun(QStringLiteral("ABC-1"));
  EXPECT_TRUE(
      waitUntil([&] { return !daemon->isRunning(QStringLiteral("ABC-1")); }, std::chrono::seconds(5)));
  EXPECT_EQ(botTexts(QStringLiteral("T1")),
            QStringList{QStringLiteral("⏹ Прогон остановлен владельцем")});

  // The second round stops the whole daemon instead of one run, while another server is still
  // starting.
  ownerSays(QStringLiteral("T2"), QStringLiteral("Вопрос"));
  ASSERT_TRUE(waitLong([&] { return startedServers() == 2; }));
  // Measures real time. Within this test the name hides the fixture's manual clock, which
  // ownerSays still uses.
  QElapsedTimer clock;
  clock.start();
  runTask(daemon->stop());
  // Staying under the 3000 ms kill wait shows that the stop did not run into that limit.
  EXPECT_LT(clock.elapsed(), timings.killTreeWait.count());
  // Covers the servers of both rounds.
  for (const Json &start : fake.records("start"))
    EXPECT_TRUE(waitUntil([&] { return processGone(start["pid"].get<qint64>()); }, std::chrono::seconds(1)));
}

TEST_F(DaemonFixture, StopWhileTheWorkspaceIsPreparedStartsNoAssistant) {
  GitSandbox box;
  // A real repository gives the run git work to do before it launches the assistant, which opens
  // the gap this test needs.
  config.workdir = box.makeRepo(QStringLiteral("code/app"));
  fake.setScenario({{"turns", {answerTurn("ok")}}});
  startDaemon();
  ownerSays(QStringLiteral("T1"), QStringLiteral("Вопрос"));
  // The run waits for git before its session: stop then.
  ASSERT_TRUE(waitLong([&] { return daemon->isRunning(QStringLiteral("ABC-1")); }));
  runTask(daemon->stop());
  EXPECT_FALSE(daemon->isRunning(QStringLiteral("ABC-1")));
  // A start recorded now would mean that the run went on after its workspace was ready, despite
  // the stop.
  EXPECT_FALSE(waitUntil([&] { return !fake.records("start").empty(); }, std::chrono::milliseconds(300)));
}

TEST_F(DaemonFixture, WithoutAWorkdirTheTaskGetsTheDaemonNote) {
  // Must precede startDaemon, since the daemon gets a copy of the config.
  config.workdir.reset();
  startDaemon();
  ownerSays(QStringLiteral("T1"), QStringLiteral("Вопрос"));
  ASSERT_TRUE(waitLong([&] { return !botTexts(QStringLiteral("T1")).isEmpty(); }));
  // The note is posted as an ordinary comment in the task, so the owner learns why nothing ran.
  EXPECT_EQ(botTexts(QStringLiteral("T1")),
            QStringList{QStringLiteral(
                "Демон: workdir не задан. Задайте каталог в конфиге (поле workdir) — "
                "git-репозиторий, каталог с ними или просто рабочие файлы. Задача не запущена.")});
  // A missing folder appears as "null" in the line written about the workdir.
  EXPECT_TRUE(
      logHas(QStringLiteral("Workdir null: git-репозиториев нет — прогоны работают с файлами напрямую")));
}

} // namespace
} // namespace ostrel::test
