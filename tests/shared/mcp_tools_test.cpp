/*
 * Calls MCP tools by name, as a bot's client would, and checks the text they answer with. A call
 * goes with its JSON arguments through callMcpTool to a LocalOstrel bound to the bot, and comes
 * back as a JSON result with text and perhaps an error flag. Effects on data are then read from
 * the replica. The guide and the bot's rules are supplied through callbacks, so a test can change
 * them between calls.
 */
#include "shared/mcp_tools.h"

#include "local_ostrel/local_ostrel_fixture.h"
#include "support/run_task.h"

#include <QRegularExpression>

namespace ostrel::test {
namespace {

const QString botId = QStringLiteral("M-bot");
const QString card = kContextCardMarker.toString();

// The bot's data API, with a hook that can number a task as soon as it is created, as the
// service does at the next sync.
class NumberingLocalOstrel : public LocalOstrel {
public:
  using LocalOstrel::LocalOstrel;
  // The parameters are taken by value because a coroutine may be suspended after its caller's
  // arguments are gone. The id is returned after the hook has run, so a tool that reads the task
  // next already sees its number.
  QCoro::Task<QString> newTask(QString projectId, QString idempotencyKey, TaskData task) override {
    // The qualified name calls the base version; without it the override would call itself.
    const QString id = co_await LocalOstrel::newTask(projectId, idempotencyKey, std::move(task));
    if (onCreated)
      onCreated(id);
    co_return id;
  }
  // Empty by default, which leaves new tasks unnumbered.
  std::function<void(const QString &)> onCreated;
};

// Seeds project ABC with two numbered tasks, so T1 can be addressed as ABC-1 and T2 as ABC-2. T2
// is assigned to the bot and T1 to nobody, which gives tests both cases.
class McpToolsTest : public LocalOstrelFixture {
protected:
  void SetUp() override {
    LocalOstrelFixture::SetUp();
    addBot(botId, QStringLiteral("Бот"));
    addProject(QStringLiteral("P1"), QStringLiteral("ABC"), {ownerMemberId, botId});
    addTask(QStringLiteral("T1"), QStringLiteral("P1"), 1, QStringLiteral("Первая"));
    addTask(QStringLiteral("T2"), QStringLiteral("P1"), 2, QStringLiteral("Вторая"), botId);
    // Kept as a member of the concrete type, because tests need to reach onCreated.
    bot = std::make_unique<NumberingLocalOstrel>(*replica, botId);
  }

  // Both sources read the fixture's fields when they are invoked, not when the fixture is set up.
  // They are locals here, which is enough because runTask finishes the task before returning.
  Json call(const QString &name, Json arguments = Json::object()) {
    const McpGuideSource guideSource = [this] { return guide; };
    const McpBotRules rulesSource = [this] { return rules; };
    return runTask(callMcpTool(name, std::move(arguments), guideSource, *bot, rulesSource));
  }
  // The result's text; a failure result fails the test unless `failure` is asked for.
  QString text(const QString &name, Json arguments = Json::object(), bool failure = false) {
    const Json result = call(name, std::move(arguments));
    // A result without isError counts as a success, so the flag needs to be present just for
    // failures.
    EXPECT_EQ(result.value("isError", false), failure) << result.dump();
    return fromJsonText(result["content"][0]["text"]);
  }
  QString failureOf(const QString &name, Json arguments = Json::object()) {
    return text(name, std::move(arguments), true);
  }
  std::optional<TaskRow> task(const QString &id) const { return replica->task(id); }

  QString guide = QStringLiteral("Устав");
  std::optional<QString> rules;
  std::unique_ptr<NumberingLocalOstrel> bot;
};

// Tasks are accepted by key or by id, as the T2 call shows. The two failures differ: "nope" has
// neither form, while ABC-9 is well formed but names no task.
TEST_F(McpToolsTest, ReadToolsDescribeTheBoardAndTheTask) {
  EXPECT_EQ(text(QStringLiteral("list_projects")), QStringLiteral("- ABC: Проект ABC"));
  EXPECT_EQ(text(QStringLiteral("get_board"), {{"project_key", "ABC"}}),
            QStringLiteral("- [open] Первая (id=T1)\n- [open] Вторая (id=T2) исполнитель id=M-bot"));
  EXPECT_EQ(
      text(QStringLiteral("get_task"), {{"task_key", "ABC-1"}}),
      QStringLiteral("# Первая\n\nОписание Первая\n\nстатус: open, автор id=M-owner, исполнитель: null"));
  EXPECT_TRUE(text(QStringLiteral("get_task"), {{"task_key", "T2"}})
                  .endsWith(QStringLiteral(", исполнитель: M-bot")));
  EXPECT_EQ(failureOf(QStringLiteral("get_task"), {{"task_key", "nope"}}),
            QStringLiteral("Ключ задачи должен быть вида SHOP-42 (или ULID-id), получили 'nope'"));
  EXPECT_EQ(failureOf(QStringLiteral("get_task"), {{"task_key", "ABC-9"}}),
            QStringLiteral("Ничего не найдено: Задача ABC-9"));
}

// Rules that are unset or just spaces leave the guide as it is, with no empty heading. Other rules
// are trimmed and put after the guide.
TEST_F(McpToolsTest, GuideAddsTheBotsRulesWhenTheyAreNotBlank) {
  EXPECT_EQ(text(QStringLiteral("ostrel_guide")), guide);
  rules = QStringLiteral("   ");
  EXPECT_EQ(text(QStringLiteral("ostrel_guide")), guide);
  rules = QStringLiteral("  не трогай main \n");
  EXPECT_EQ(text(QStringLiteral("ostrel_guide")),
            QStringLiteral("Устав\n\n# Правила этого бота (поверх устава)\n\nне трогай main"));
}

TEST_F(McpToolsTest, CommentsAreListedNewestFirstWithLocalTimes) {
  addComment(QStringLiteral("C1"), QStringLiteral("T1"), QStringLiteral("первый"));
  // The first comment has the start time and the second comes 1,500 ms later, which fixes both the
  // order and the times expected below.
  clock.advance(1500);
  EXPECT_EQ(text(QStringLiteral("add_comment"), {{"task_key", "ABC-1"}, {"message", " второй "}}),
            QStringLiteral("комментарий добавлен"));
  const QString local = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
  // Converted with the machine's own time zone, as the tool does, so the test does not depend on
  // where it runs.
  const QString first = QDateTime::fromMSecsSinceEpoch(startMs).toLocalTime().toString(local);
  const QString second = QDateTime::fromMSecsSinceEpoch(startMs + 1500).toLocalTime().toString(local);
  // The message keeps its surrounding spaces: a text that is not blank is stored as it was given.
  EXPECT_EQ(text(QStringLiteral("get_comments"), {{"task_key", "ABC-1"}}),
            QStringLiteral("**Бот** (") + second + QStringLiteral("):\n второй \n\n---\n\n**Владелец** (") +
                first + QStringLiteral("):\nпервый"));
}

TEST_F(McpToolsTest, UpdateStatusKeepsThePerformerAndRefusesStatusesOutsideItsSchema) {
  EXPECT_EQ(text(QStringLiteral("update_status"), {{"task_key", "ABC-2"}, {"status", "in_progress"}}),
            QStringLiteral("статус обновлён"));
  EXPECT_EQ(task(QStringLiteral("T2"))->status, QStringLiteral("in_progress"));
  // The tool has no performer argument, while the API's updateStatus clears the performer when
  // given none. The tool therefore has to pass on the current one.
  EXPECT_EQ(task(QStringLiteral("T2"))->performerId, botId);

  EXPECT_EQ(
      failureOf(QStringLiteral("update_status"), {{"task_key", "ABC-2"}, {"status", "idea"}}),
      QStringLiteral(
          "Статус 'idea' не из списка: backlog, open, in_progress, need_info, solved, closed, declined"));
  EXPECT_EQ(task(QStringLiteral("T2"))->status, QStringLiteral("in_progress"));
}

TEST_F(McpToolsTest, CreateTaskAssignsTheBotOnlyForTheJsonTrue) {
  // No hook is set yet, so the task has no number and the answer gives its id instead.
  const QString pending =
      text(QStringLiteral("create_task"),
           {{"project_key", "ABC"}, {"title", "Новая"}, {"description", "Что"}, {"assign_self", true}});
  const QRegularExpression pendingForm(QStringLiteral(
      "^✓ Создана задача «.+» \\(id=(\\w+)\\) — номер появится после синка, до этого обращайся по id$"));
  const auto created = pendingForm.match(pending);
  // Has to be an ASSERT, since the captured id is used to look up the task right after it.
  ASSERT_TRUE(created.hasMatch()) << pending.toStdString();
  EXPECT_EQ(task(created.captured(1))->performerId, botId);

  // The string "true" is not the JSON value true: the task is still created, but without a
  // performer.
  const QString other =
      text(QStringLiteral("create_task"),
           {{"project_key", "ABC"}, {"title", "Людям"}, {"description", "Что"}, {"assign_self", "true"}});
  const auto otherCreated = pendingForm.match(other);
  ASSERT_TRUE(otherCreated.hasMatch()) << other.toStdString();
  EXPECT_EQ(task(otherCreated.captured(1))->performerId, std::nullopt);

  EXPECT_EQ(failureOf(QStringLiteral("create_task"),
                      {{"project_key", "XYZ"}, {"title", "a"}, {"description", "b"}}),
            QStringLiteral("No element"));

  // Plays the part of a sync: the row just created comes back with number 7, which is why the
  // answer can say ABC-7.
  bot->onCreated = [this](const QString &id) {
    clock.advance(1000); // so that the service's row is the newer one
    TaskRow numbered = *task(id);
    numbered.projectOrder = 7;
    remote(numbered, OpType::upsertTask);
  };
  const QString withKey =
      text(QStringLiteral("create_task"),
           {{"project_key", "ABC"}, {"title", "Своя"}, {"description", "Что"}, {"assign_self", true}});
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^✓ Создана ABC-7: Своя \\(id=\\w+, исполнитель — ты\\)$"))
                  .match(withKey)
                  .hasMatch())
      << withKey.toStdString();
  // The hook is still set and gives this task number 7 as well, so just the ending of the answer
  // is checked.
  const QString unassigned = text(QStringLiteral("create_task"),
                                  {{"project_key", "ABC"}, {"title", "Людям"}, {"description", "Что"}});
  EXPECT_TRUE(unassigned.endsWith(QStringLiteral(", без исполнителя)"))) << unassigned.toStdString();
  EXPECT_EQ(failureOf(QStringLiteral("create_task"),
                      {{"project_key", "ABC"}, {"title", "a"}, {"description", " "}}),
            QStringLiteral(
                "Аргумент 'description' обязателен и должен быть непустой строкой (схема — в tools/list)"));
}

// The first update adds a comment with the marker and the next one edits that same comment. Bodies
// are read back without surrounding whitespace.
TEST_F(McpToolsTest, ContextCardIsCreatedThenEditedAndAHumansCardIsNotTouched) {
  EXPECT_EQ(text(QStringLiteral("get_context"), {{"task_key", "ABC-1"}}), QStringLiteral("null"));
  EXPECT_EQ(text(QStringLiteral("update_context"), {{"task_key", "ABC-1"}, {"body", "\n  шаг 1  \n"}}),
            QStringLiteral("карточка создана"));
  EXPECT_EQ(text(QStringLiteral("get_context"), {{"task_key", "ABC-1"}}), QStringLiteral("шаг 1"));
  EXPECT_EQ(text(QStringLiteral("update_context"), {{"task_key", "ABC-1"}, {"body", "шаг 2"}}),
            QStringLiteral("карточка обновлена"));
  EXPECT_EQ(text(QStringLiteral("get_context"), {{"task_key", "ABC-1"}}), QStringLiteral("шаг 2"));
  // One comment after two updates proves that the second did not add another card.
  EXPECT_EQ(runTask(bot->getTaskComments(QStringLiteral("T1"))).size(), 1);

  // Begins with the marker but has a human author, so the bot must create a card of its own and
  // leave this one alone.
  addComment(QStringLiteral("C-human"), QStringLiteral("T2"), card + QStringLiteral("\nот человека"));
  EXPECT_EQ(text(QStringLiteral("update_context"), {{"task_key", "ABC-2"}, {"body", "от бота"}}),
            QStringLiteral("карточка создана"));
  const QList<CommentView> comments = runTask(bot->getTaskComments(QStringLiteral("T2")));
  ASSERT_EQ(comments.size(), 2);
  // With two cards on the task, get_context shows the one that comes first in the comment list.
  EXPECT_EQ(text(QStringLiteral("get_context"), {{"task_key", "ABC-2"}}),
            contextCardBodyOf(comments[0].message));
}

TEST_F(McpToolsTest, ArgumentsAndNamesAreChecked) {
  // The argument is returned with its spaces; trimming serves just the test for blankness.
  EXPECT_EQ(mcpArg({{"task_key", "  ABC-1  "}}, "task_key"), QStringLiteral("  ABC-1  "));
  const QString missing =
      QStringLiteral("Аргумент 'task_key' обязателен и должен быть непустой строкой (схема — в tools/list)");
  // A missing key, a blank string, a number and arguments that are not an object must give the
  // same message.
  for (const Json &arguments :
       {Json::object(), Json{{"task_key", "  "}}, Json{{"task_key", 5}}, Json::array()}) {
    try {
      mcpArg(arguments, "task_key");
      ADD_FAILURE() << arguments.dump();
    } catch (const OstrelError &e) {
      EXPECT_EQ(e.message(), missing);
    }
  }
  EXPECT_EQ(failureOf(QStringLiteral("get_task")), missing);
  // An unknown tool is answered with an error result and not an exception. Comparing the whole
  // JSON also fixes the shape of failures.
  EXPECT_EQ(call(QStringLiteral("X")),
            (Json{{"content", Json::array({{{"type", "text"}, {"text", "Неизвестный инструмент X"}}})},
                  {"isError", true}}));
}

// The marker must be at the very start: one space before it and the message is no card. Reading a
// body trims both ends, while framing trims just the end, so "  тело" keeps its indent. An empty
// body gives the bare marker without a line break.
TEST(CommentMarkers, RecogniseAndFrameTheCardAndTheProgressComment) {
  const QString card = kContextCardMarker.toString();
  EXPECT_TRUE(isContextCardMessage(card + QStringLiteral("\nтело")));
  EXPECT_FALSE(isContextCardMessage(QStringLiteral(" ") + card));
  EXPECT_EQ(contextCardBodyOf(card + QStringLiteral(" \n\n  тело \n\n")), QStringLiteral("тело"));
  EXPECT_EQ(withContextCardMarker(QString()), card);
  EXPECT_EQ(withContextCardMarker(QStringLiteral("  тело\n")), card + QStringLiteral("\n  тело"));
  EXPECT_TRUE(isDraftPulseMessage(QStringLiteral("⏳ Готовлю ответ…")));
  // Three dots are not the single ellipsis character, so this is an ordinary comment.
  EXPECT_FALSE(isDraftPulseMessage(QStringLiteral("⏳ Готовлю ответ...")));
}

} // namespace
} // namespace ostrel::test
