/*
 * Exercises the data API that a bot gets from LocalOstrel: its inbox, interrupted tasks, task
 * lookup by key, project context and charter, plus the owner's changes to the bot's member row.
 * SetUp fills the replica with a bot, a colleague and one shared project, then opens the API as
 * the bot. A test adds rows through the fixture's helpers, calls the API and compares the answer
 * with the versions those rows received. Calls that return a task go through runTask, while the
 * member setters act at once. The last two tests also look at the op log and stored versions.
 */
#include "local_ostrel_fixture.h"

#include "support/run_task.h"

#include <functional>

namespace ostrel::test {
namespace {

const QString botId = QStringLiteral("M-bot");
const QString colleagueId = QStringLiteral("M-colleague");
const QString progress = LocalOstrel::progressCommentMarker.toString();

// Builds the text that the inbox uses both as an item's id and as a watermark. Version {5, 1, "d"}
// becomes "hlc:5:1:d", so a test can predict ids from the rows it added.
QString tokenOf(const VersionedRow &row) {
  return QStringLiteral("hlc:%1:%2:%3").arg(row.hlcMs).arg(row.hlcCounter).arg(row.deviceId);
}

class LocalOstrelBotsTest : public LocalOstrelFixture {
protected:
  // The base SetUp goes first because the add helpers work on what it prepares. The API opened
  // here acts as the bot; tests that need the owner call api() without an argument.
  void SetUp() override {
    LocalOstrelFixture::SetUp();
    addBot(botId, QStringLiteral("Бот"));
    addMember(colleagueId, QStringLiteral("Коллега"));
    addProject(QStringLiteral("P1"), QStringLiteral("ABC"), {ownerMemberId, botId, colleagueId});
    bot = api(botId);
  }

  // Returns the message instead of just noting the throw, so a test can check which key or id was
  // named. If nothing is thrown, the fallback text fails the comparison; an exception of another
  // type passes through and fails the test.
  static QString notFoundMessage(const std::function<void()> &call) {
    try {
      call();
    } catch (const NotFoundException &failure) {
      return failure.message();
    }
    return QStringLiteral("(no failure)");
  }

  std::unique_ptr<LocalOstrel> bot;
};

TEST(LocalOstrelWatermarkTest, DecodesOnlyWholeTokens) {
  // The first three colons separate the fields and the rest is the device id, so "hlc:5:1:ab:cd"
  // yields 5, 1 and "ab:cd". The third colon is required even when the id is empty: "hlc:5:1" is
  // rejected, while "hlc:1700000000000:12:" decodes to an empty id.
  const struct {
    const char *token;
    std::optional<HlcVersion> version;
  } cases[] = {
      {"0", std::nullopt},
      {"", std::nullopt},
      {"hlc:x:1:d", std::nullopt},
      {"hlc:5:y:d", std::nullopt},
      {"hlc:5:1", std::nullopt},
      {"xhlc:5:1:d", std::nullopt},
      {"hlc:5:1:d", HlcVersion{5, 1, QStringLiteral("d")}},
      {"hlc:5:1:ab:cd", HlcVersion{5, 1, QStringLiteral("ab:cd")}},
      {"hlc:1700000000000:12:", HlcVersion{1'700'000'000'000, 12, QString()}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(LocalOstrel::decodeInboxWatermark(QString::fromUtf8(c.token)), c.version) << c.token;
  // The member id is part of the key, so two bots on one replica do not share a watermark.
  EXPECT_EQ(LocalOstrel::inboxWatermarkKey(botId), QStringLiteral("inbox_watermark:M-bot"));
}

TEST_F(LocalOstrelBotsTest, InboxHoldsWhatTheOwnerAskedOfTheBot) {
  // T-bot is assigned to the bot and T-owner is not, which decides whether a comment needs a
  // mention. T-new has no number, hence no key such as ABC-1, and neither it nor its comment may
  // show up.
  addTask(QStringLiteral("T-bot"), QStringLiteral("P1"), 1, QStringLiteral("Боту"), botId);
  addTask(QStringLiteral("T-owner"), QStringLiteral("P1"), 2, QStringLiteral("Владельцу"), ownerMemberId);
  addTask(QStringLiteral("T-new"), QStringLiteral("P1"), std::nullopt, QStringLiteral("Без номера"), botId);

  // No mention is needed here, since a comment by the owner in the bot's own task is meant for the
  // bot by default.
  const CommentRow asked =
      addComment(QStringLiteral("C-asked"), QStringLiteral("T-bot"), QStringLiteral("Сделай"));
  // A mention of somebody else alone takes the comment away from the bot, even in its own task.
  // The next comment names both and so stays in.
  addComment(QStringLiteral("C-other"), QStringLiteral("T-bot"), QStringLiteral("@Коллега посмотри"));
  const CommentRow both = addComment(QStringLiteral("C-both"), QStringLiteral("T-bot"),
                                     QStringLiteral("@Коллега и @Бот, вместе"));
  const CommentRow direct =
      addComment(QStringLiteral("C-direct"), QStringLiteral("T-bot"), QStringLiteral("@Бот срочно"));
  // A mention reaches the bot in a task assigned to another member; the plain comment after it
  // does not.
  const CommentRow elsewhere =
      addComment(QStringLiteral("C-elsewhere"), QStringLiteral("T-owner"), QStringLiteral("@Бот помоги"));
  addComment(QStringLiteral("C-plain"), QStringLiteral("T-owner"), QStringLiteral("без упоминаний"));
  addComment(QStringLiteral("C-unnumbered"), QStringLiteral("T-new"), QStringLiteral("@Бот и это"));
  // It names the bot in the bot's task, yet is left out because its author is not the owner.
  addComment(QStringLiteral("C-colleague"), QStringLiteral("T-bot"), QStringLiteral("@Бот от коллеги"),
             colleagueId);
  AttachmentRow file;
  file.id = QStringLiteral("A1");
  file.taskId = QStringLiteral("T-bot");
  file.commentId = asked.id;
  file.name = QStringLiteral("лог.txt");
  file.size = 3;
  // The returned row replaces the local one because tokenOf(file) below needs the version it was
  // stored with.
  file = remote(file, OpType::upsertAttachment);

  const AgentInbox inbox = runTask(bot->getAgentInbox(QStringLiteral("0")));
  QStringList ids;
  for (const AgentInboxItem &item : inbox.items)
    ids.append(item.id);
  // Items come in version order, oldest first, with comments and attachments in a single sequence.
  EXPECT_EQ(ids,
            (QStringList{tokenOf(asked), tokenOf(both), tokenOf(direct), tokenOf(elsewhere), tokenOf(file)}));
  ASSERT_EQ(inbox.items.size(), 5);
  const AgentInboxItem &first = inbox.items.front();
  EXPECT_EQ(first.task_id, QStringLiteral("T-bot"));
  EXPECT_EQ(first.project_key, QStringLiteral("ABC"));
  EXPECT_EQ(first.project_order, 1);
  EXPECT_EQ(first.task_title, QStringLiteral("Боту"));
  EXPECT_EQ(first.message, QStringLiteral("Сделай"));
  EXPECT_EQ(first.deviceId, otherDevice);
  EXPECT_EQ(first.commented_at, QDateTime::fromMSecsSinceEpoch(asked.createdAt));
  // The file counts twice: it is listed with the comment it belongs to, and it is also an item of
  // its own with a generated message.
  ASSERT_EQ(first.attachments.size(), 1);
  EXPECT_EQ(first.attachments.front().id, QStringLiteral("A1"));
  EXPECT_EQ(inbox.items.back().message, QStringLiteral("📎 вложение «лог.txt»"));
  EXPECT_EQ(inbox.items.back().attachments.size(), 1);

  ASSERT_EQ(inbox.assignments.size(), 1);
  EXPECT_EQ(inbox.assignments.front().task_id, QStringLiteral("T-bot"));
  EXPECT_EQ(inbox.assignments.front().project_key, QStringLiteral("ABC"));

  // The watermark is exclusive: the item it names and those before it are dropped, leaving
  // C-elsewhere and the file. Assignments are not filtered by it, so T-bot is still reported.
  const AgentInbox later = runTask(bot->getAgentInbox(tokenOf(direct)));
  ASSERT_EQ(later.items.size(), 2);
  EXPECT_EQ(later.items.front().id, tokenOf(elsewhere));
  EXPECT_EQ(later.assignments.size(), 1);
}

TEST_F(LocalOstrelBotsTest, TaskIsInterruptedWhileTheBotsLatestCommentIsItsProgress) {
  addTask(QStringLiteral("T1"), QStringLiteral("P1"), 1, QStringLiteral("Боту"), botId);
  addTask(QStringLiteral("T-new"), QStringLiteral("P1"), std::nullopt, QStringLiteral("Без номера"), botId);
  // The marker only has to start the comment, so " 10%" may follow it. The same marker in T-new
  // has no effect on the result because that task has no number.
  addComment(QStringLiteral("C1"), QStringLiteral("T1"), progress + QStringLiteral(" 10%"), botId);
  addComment(QStringLiteral("C2"), QStringLiteral("T-new"), progress, botId);
  clock.advance(1);
  // The owner's newer comment must not end the interruption, as only the bot's own comments are
  // considered.
  addComment(QStringLiteral("C-owner"), QStringLiteral("T1"), QStringLiteral("Ну как?"));

  const QList<AgentAssignmentItem> interrupted = runTask(bot->getAgentInterrupted());
  ASSERT_EQ(interrupted.size(), 1);
  EXPECT_EQ(interrupted.front().task_id, QStringLiteral("T1"));
  EXPECT_EQ(interrupted.front().project_key, QStringLiteral("ABC"));
  EXPECT_EQ(interrupted.front().project_order, 1);

  clock.advance(1);
  // An ordinary comment by the bot, later than its progress, ends the interruption.
  addComment(QStringLiteral("C3"), QStringLiteral("T1"), QStringLiteral("Готово"), botId);
  EXPECT_TRUE(runTask(bot->getAgentInterrupted()).isEmpty());
}

TEST_F(LocalOstrelBotsTest, TaskByKeyReachesProjectsBeyondTheBotsOwn) {
  // The bot is not a member of this project, so a lookup restricted to its own projects would fail
  // here.
  addProject(QStringLiteral("P-out"), QStringLiteral("OUT"), {colleagueId});
  addTask(QStringLiteral("T-out"), QStringLiteral("P-out"), 3, QStringLiteral("Снаружи"));

  const TaskView task = runTask(bot->getTaskByKey(QStringLiteral("OUT"), 3));
  EXPECT_EQ(task.id, QStringLiteral("T-out"));
  EXPECT_EQ(task.title, QStringLiteral("Снаружи"));
  EXPECT_FALSE(task.neverOpened);
  // With the project found, the message names the whole task key; with an unknown project, it
  // names the project alone.
  EXPECT_EQ(notFoundMessage([&] { runTask(bot->getTaskByKey(QStringLiteral("OUT"), 4)); }),
            QStringLiteral("Задача OUT-4"));
  EXPECT_EQ(notFoundMessage([&] { runTask(bot->getTaskByKey(QStringLiteral("Q"), 1)); }),
            QStringLiteral("Проект Q"));
}

TEST_F(LocalOstrelBotsTest, ProjectContextLeavesOutTheExcludedTask) {
  addTask(QStringLiteral("T1"), QStringLiteral("P1"), 1, QStringLiteral("Первая"), botId);
  addTask(QStringLiteral("T2"), QStringLiteral("P1"), 2, QStringLiteral("Вторая"));
  // Bodies of 100 tokens each, more in all than the default budget lets through and less than
  // twice that.
  constexpr int fillerTasks = 320;
  std::vector<Op> filler;
  for (int i = 0; i < fillerTasks; ++i) {
    // Numbers run from 10 to 329, clear of tasks 1 and 2.
    TaskRow task = taskRow(QStringLiteral("F%1").arg(i), QStringLiteral("P1"), 10 + i);
    task.description = QString(300, u'ж');
    // The clock stands still in this loop, so the rising counter is what gives each task its own
    // version.
    task.setVersion({clock.nowMs(), ++remoteCounter}, otherDevice);
    filler.push_back(OpFromRow::toOp(task, QLatin1String(OpType::upsertTask), ownerMemberId, newUlid()));
  }
  replica->applyRemote(filler);
  addComment(QStringLiteral("C1"), QStringLiteral("T2"), QStringLiteral("Комментарий коллеги"), colleagueId);

  // A task key is accepted in place of a project key, and an absent budget means the default. The
  // comparison with "ABC" and the explicit default below proves both.
  const QString context =
      runTask(bot->getProjectContext(QStringLiteral("ABC-1"), std::nullopt, QStringLiteral("T1")));
  EXPECT_FALSE(context.contains(QStringLiteral("Первая")));
  EXPECT_TRUE(context.contains(QStringLiteral("Вторая")));
  EXPECT_TRUE(context.contains(QStringLiteral("Комментарий коллеги")));
  EXPECT_EQ(context,
            runTask(bot->getProjectContext(QStringLiteral("ABC"), LocalOstrel::defaultContextTokenBudget,
                                           QStringLiteral("T1"))));
  // The filler takes 320 * 100 = 32000 tokens: cut at 30000, but not at 60000. If the budget were
  // ignored, the two texts would be equal.
  EXPECT_NE(context,
            runTask(bot->getProjectContext(QStringLiteral("ABC"), 2 * LocalOstrel::defaultContextTokenBudget,
                                           QStringLiteral("T1"))));
  EXPECT_EQ(LocalOstrel::defaultContextTokenBudget, 30000);
  EXPECT_EQ(notFoundMessage([&] { runTask(bot->getProjectContext(QStringLiteral("Q-1"), 100, QString())); }),
            QStringLiteral("Проект Q"));
}

TEST_F(LocalOstrelBotsTest, CharterComesFromTheMeta) {
  EXPECT_EQ(runTask(bot->getCharter()), QString());
  // The same bot object sees the new value, so the charter is read on each call rather than kept
  // from the first one.
  replica->setMeta(QStringLiteral("charter"), QStringLiteral("Устав"));
  EXPECT_EQ(runTask(bot->getCharter()), QStringLiteral("Устав"));
}

TEST_F(LocalOstrelBotsTest, MemberSettersWriteOnlyChanges) {
  const std::unique_ptr<LocalOstrel> owner = api();
  // Taken before the first write, because the op must carry the version of the row it replaced as
  // its base.
  const HlcVersion before = replica->member(botId)->version();
  const qint64 ops = opCount();

  owner->setMemberRules(botId, QStringLiteral("  Пиши тесты  "));
  ASSERT_EQ(opCount(), ops + 1);
  const Op rules = lastOp();
  EXPECT_EQ(rules.opType, QStringLiteral("set_member"));
  EXPECT_EQ(rules.actorId, ownerMemberId);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((HlcVersion{*rules.baseHlcMs, *rules.baseHlcCounter, *rules.baseDeviceId}), before);
  EXPECT_EQ(replica->member(botId)->rules, QStringLiteral("Пиши тесты"));

  // Trimmed, this equals the stored rules, so no op is logged. The first host call logs one and
  // its repeat none, which makes ops + 2 in all.
  owner->setMemberRules(botId, QStringLiteral("\tПиши тесты "));
  owner->setMemberHost(botId, localDevice);
  owner->setMemberHost(botId, localDevice);
  EXPECT_EQ(opCount(), ops + 2);
  EXPECT_EQ(replica->member(botId)->host, localDevice);
  EXPECT_EQ(replica->member(botId)->rules, QStringLiteral("Пиши тесты"));

  // Text made of spaces alone trims to nothing and clears the rules.
  owner->setMemberRules(botId, QStringLiteral("   "));
  EXPECT_EQ(replica->member(botId)->rules, QString());
  EXPECT_EQ(notFoundMessage([&] { owner->setMemberHost(QStringLiteral("x"), localDevice); }),
            QStringLiteral("Участник x"));
}

// A row may stand ahead of the clock without any logged stamp behind it (the log was compacted,
// or the clock was set back); a local write must still win over it.
TEST_F(LocalOstrelBotsTest, LocalWriteWinsOverAStoredRowAheadOfTheClock) {
  const qint64 aheadMs = startMs + 3'600'000;
  // Direct SQL changes the row without logging an op, so the log gives no hint of the later
  // version. The number is startMs plus one hour, which the assertion below confirms.
  replica->db().exec(
      "UPDATE member SET hlc_ms = 1700003600000, hlc_counter = 7, device_id = 'zzz' WHERE id = 'M-bot'");
  ASSERT_EQ(replica->member(botId)->hlcMs, aheadMs);

  api()->setMemberRules(botId, QStringLiteral("Новые правила"));
  const MemberRow stored = *replica->member(botId);
  EXPECT_EQ(stored.rules, QStringLiteral("Новые правила"));
  // A stamp from the clock alone would be about an hour behind the row and lose to it. The write
  // therefore has to take the stored version into account.
  EXPECT_GT(compareHlcVersion(stored.version(), HlcVersion{aheadMs, 7, QStringLiteral("zzz")}), 0);
  EXPECT_EQ(stored.deviceId, localDevice);
}

} // namespace
} // namespace ostrel::test
