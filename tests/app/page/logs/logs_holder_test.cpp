/*
 * Checks the logs screen's holder: which chips it offers, which lines it shows, and how a log is
 * saved, shared or copied. Tests place bot folders under a temporary home, fill an AppLog, and
 * build the holder from parts in which the folder picker, share sheet, feedback and agent request
 * are replaced by recording or scripted ones. A source is chosen by the path of a bot's
 * config.json, while its label may later come from the agents list. Saving uses that label for the
 * file name; sharing passes on the log file itself.
 */
#include "app/page/logs/logs_holder.h"

#include "agent/temp_home.h"
#include "app/l10n/app_localizations.h"
#include "app/local/app_log.h"
#include "app/support/recording_feedback.h"
#include "platform/host_tools.h"
#include "platform/share_sink.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <memory>

namespace ostrel {
namespace {

AgentView agent(const QString &id, const QString &email, const std::optional<QString> &name) {
  AgentView view;
  view.user.id = id;
  view.user.email = email;
  view.user.name = name;
  return view;
}

// The folder name appears both in the config path and as the bot's name, and it is what labels
// fall back to.
MacBot bot(const QString &folder, bool local, const std::optional<QString> &memberId = std::nullopt) {
  MacBot b;
  b.configPath = QStringLiteral("/h/.ostrel/agents/") + folder + QStringLiteral("/config.json");
  b.name = folder;
  b.local = local;
  b.memberId = memberId;
  return b;
}

// A local bot is matched by member id, another one by an agent whose e-mail begins with the folder
// name.
TEST(LogNames, LabelsComeFromTheMatchingAgentElseTheFolder) {
  // The first two agents share an id on purpose: the one with a blank name has to be passed over,
  // and the next one's name is trimmed to Builder.
  const QList<AgentView> agents{
      agent(QStringLiteral("01LOCAL"), QStringLiteral("x@y"), QStringLiteral("  ")),
      agent(QStringLiteral("01LOCAL"), QStringLiteral("x@y"), QStringLiteral(" Builder ")),
      agent(QStringLiteral("02"), QStringLiteral("remote@agents.ostrel.app"), QStringLiteral("A/\\:b c")),
      agent(QStringLiteral("03"), QStringLiteral("blank@agents.ostrel.app"), QStringLiteral(" ")),
  };
  // The label keeps the name as it is, the file name does not: a run of slashes, backslashes and
  // colons becomes one hyphen. So A/\:b c is saved as A-b c, and a:b//c as a-b-c.
  const struct {
    MacBot bot;
    QString label;
    QString file;
  } cases[] = {
      {bot(QStringLiteral("local-1"), true, QStringLiteral("01LOCAL")), QStringLiteral("Builder"),
       QStringLiteral("Builder-agent.log")},
      {bot(QStringLiteral("remote"), false), QStringLiteral("A/\\:b c"), QStringLiteral("A-b c-agent.log")},
      {bot(QStringLiteral("blank"), false), QStringLiteral("blank"), QStringLiteral("blank-agent.log")},
      // A local bot matches by member id only, never by its folder's e-mail.
      {bot(QStringLiteral("remote"), true, QStringLiteral("09")), QStringLiteral("remote"),
       QStringLiteral("remote-agent.log")},
      {bot(QStringLiteral("a:b//c"), false), QStringLiteral("a:b//c"), QStringLiteral("a-b-c-agent.log")},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(botLogChipLabel(c.bot, agents), c.label) << c.bot.name.toStdString();
    EXPECT_EQ(logExportFileName(c.bot, agents), c.file) << c.bot.name.toStdString();
  }
  // With no agents list at all, as opposed to one without a match, the folder is used as well.
  EXPECT_EQ(botLogChipLabel(cases[0].bot, std::nullopt), QStringLiteral("local-1"));
  // No bot stands for the application's own log, which has a fixed file name.
  EXPECT_EQ(logExportFileName(std::nullopt, agents), QStringLiteral("ostrel-app.log"));
}

class LogsScreen : public ::testing::Test {
protected:
  void SetUp() override {
    // The expected labels and notices are Russian, so the language is fixed here whatever the
    // process started with; a test that needs English switches it itself.
    ActiveLocalizations::instance().setRu(true);
    ASSERT_TRUE(support.isValid());
    ASSERT_TRUE(out.isValid());
  }
  void TearDown() override { ActiveLocalizations::instance().setRu(m_ru); }

  // A log with a file (after `init`) or, without a support folder, one in memory only.
  void makeLog(bool withFile) {
    log = std::make_unique<AppLog>(withFile ? std::optional(support.path()) : std::nullopt);
    // Run only for a log with a folder, and to its end, so that the file is ready before the first
    // line is added.
    if (withFile)
      test::runTask(log->init());
  }
  // Supplies a log with a file if the test has made none. A test that wants one in memory has to
  // call makeLog(false) before this.
  std::unique_ptr<LogsHolder> makeHolder() {
    if (!log)
      makeLog(true);
    LogsParts parts{*log,
                    [this] { return log->read(); },
                    [] { return localMacBots(); },
                    [this]() -> QCoro::Task<MyAgents> { return myAgents(this); },
                    tools,
                    share,
                    feedback};
    return std::make_unique<LogsHolder>(std::move(parts));
  }
  // A static coroutine that takes the fixture as a parameter: its frame keeps its own copy of the
  // pointer. Captures of a coroutine lambda would live in the closure object instead and be lost
  // with it while the call is suspended.
  static QCoro::Task<MyAgents> myAgents(LogsScreen *self) {
    // Counted before the delay and the exception, so a failed request is included in the number.
    ++self->agentCalls;
    // Keeps the request unfinished long enough for a test to close the holder meanwhile.
    if (self->agentsSlow)
      co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    if (self->agentsFail)
      throw std::runtime_error("offline");
    co_return MyAgents{self->agents, std::nullopt};
  }
  // Lays out one bot folder and returns the path of its config.json, the value that choose()
  // takes. Without the last argument the bot has no agent.log.
  QString addBot(const QString &folder, const QByteArray &config, const std::optional<QByteArray> &log = {}) {
    const QString dir = home.path() + QStringLiteral("/.ostrel/agents/") + folder;
    // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal checks.
    EXPECT_TRUE(QDir().mkpath(dir));
    write(dir + QStringLiteral("/config.json"), config);
    if (log)
      write(dir + QStringLiteral("/agent.log"), *log);
    return dir + QStringLiteral("/config.json");
  }
  static void write(const QString &path, const QByteArray &data) {
    // Opening with WriteOnly truncates, so a second write replaces the content. The file is
    // flushed and closed when the local object ends.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
  }
  static QByteArray read(const QString &path) {
    // A file that cannot be opened reads as empty, which lets the waiting helper below poll for
    // one not written yet.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  void addLogLine(const QString &line) {
    log->add(line);
    // The line reaches the file some time after add(), and loading or copying the file earlier
    // would miss it. This needs a log made with a file, since the path is dereferenced.
    ASSERT_TRUE(test::waitUntil([&] { return read(*log->file()).contains(line.toUtf8()); }));
  }
  // Chips in order, with an asterisk after the selected one, so one comparison covers order, names
  // and selection.
  static QStringList labels(const LogsHolder &holder) {
    QStringList out;
    for (const LogChip &chip : holder.state().chips)
      out << chip.label + (chip.selected ? QStringLiteral("*") : QString());
    return out;
  }

  test::TempHome home;
  QTemporaryDir support;
  QTemporaryDir out;
  std::unique_ptr<AppLog> log;
  FakeHostTools tools;
  FakeShareSink share;
  test::RecordingFeedback feedback;
  QList<AgentView> agents;
  bool agentsFail = false;
  bool agentsSlow = false;
  int agentCalls = 0;

private:
  // Read when the fixture is constructed, which is before SetUp switches to Russian.
  bool m_ru = ActiveLocalizations::instance().ru();
};

TEST_F(LogsScreen, OpensOnTheAppLogWithoutAskingForAgentsWhenNoBotIsHere) {
  makeLog(true);
  addLogLine(QStringLiteral("синк: старт"));
  auto holder = makeHolder();
  // The holder reports loading from the moment it is built, even before start().
  EXPECT_TRUE(holder->state().loading);
  holder->start();
  ASSERT_TRUE(test::waitUntil([&] { return !holder->state().loading; }));
  ASSERT_EQ(holder->state().lines.size(), 1);
  // Only the end is compared, as the log puts text of its own before the message.
  EXPECT_TRUE(holder->state().lines.constFirst().endsWith(QStringLiteral("синк: старт")));
  EXPECT_EQ(labels(*holder), QStringList{QStringLiteral("Приложение*")});
  // With no bot folder there is no name to look up, so the request is left out.
  EXPECT_EQ(agentCalls, 0);
}

TEST_F(LogsScreen, ChipsTakeTheAgentsNamesAndAFailureKeepsTheFolders) {
  addBot(QStringLiteral("local-1"), R"({"server":"local","memberId":"01A"})");
  addBot(QStringLiteral("remote"), R"({"runner":"codex"})");
  agents = {agent(QStringLiteral("01A"), QStringLiteral("a@b"), QStringLiteral("Builder"))};
  auto holder = makeHolder();
  // The folder names are there right after construction, so the chips do not wait for the agents.
  EXPECT_EQ(labels(*holder), QStringList({QStringLiteral("Приложение*"), QStringLiteral("local-1"),
                                          QStringLiteral("remote")}));
  // The local bot finds its agent by member id 01A. No agent matches the other bot, so it keeps
  // its folder name.
  test::runTask(holder->loadAgentNames());
  EXPECT_EQ(agentCalls, 1);
  EXPECT_EQ(labels(*holder), QStringList({QStringLiteral("Приложение*"), QStringLiteral("Builder"),
                                          QStringLiteral("remote")}));

  agentsFail = true;
  // A new holder, because the first has already taken the names and could not show the fallback.
  auto other = makeHolder();
  test::runTask(other->loadAgentNames());
  EXPECT_EQ(agentCalls, 2);
  EXPECT_EQ(labels(*other), QStringList({QStringLiteral("Приложение*"), QStringLiteral("local-1"),
                                         QStringLiteral("remote")}));
  // The failed request is silent: the folder names remain and the user gets no message.
  EXPECT_TRUE(feedback.shown.isEmpty());
}

TEST_F(LogsScreen, ABotLogShowsTheNonBlankLinesOfItsLast2000AndTheSameChipDoesNotReload) {
  QByteArray text;
  for (int i = 0; i < 2500; ++i)
    text += (i % 2 ? QByteArray("  ") : "line " + QByteArray::number(i)) + '\n';
  const QString config = addBot(QStringLiteral("bob"), "{}", text);
  auto holder = makeHolder();
  holder->choose(config);
  ASSERT_TRUE(test::waitUntil([&] { return !holder->state().loading; }));
  EXPECT_EQ(holder->state().source, config);
  ASSERT_EQ(holder->state().lines.size(), 1000);
  EXPECT_EQ(holder->state().lines.constFirst(), QStringLiteral("line 500"));
  EXPECT_EQ(holder->state().lines.constLast(), QStringLiteral("line 2498"));
  EXPECT_EQ(labels(*holder), QStringList({QStringLiteral("Приложение"), QStringLiteral("bob*")}));

  int changes = 0;
  QObject::connect(holder.get(), &LogsHolder::stateChanged, [&] { ++changes; });
  // The file now differs, so a reload would show up as one line in place of 1000.
  write(home.path() + QStringLiteral("/.ostrel/agents/bob/agent.log"), "new\n");
  holder->choose(config);
  QCoreApplication::processEvents();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(holder->state().lines.size(), 1000);
}

TEST_F(LogsScreen, AMemoryOnlyLogHasNothingToSaveAndSharesItsText) {
  makeLog(false);
  log->add(QStringLiteral("only here"));
  auto holder = makeHolder();
  test::runTask(holder->exportLog());
  EXPECT_EQ(feedback.shown, QStringList{QStringLiteral("notice Журнал пуст — выгружать нечего")});
  // The missing file is noticed before the folder picker opens, so the user is not asked in vain.
  EXPECT_EQ(tools.directoryPicks(), 0);

  test::runTask(holder->shareLog());
  // With no file to hand over, the text itself is shared.
  EXPECT_EQ(share.texts(), QStringList{log->memoryText()});
  EXPECT_TRUE(share.files().isEmpty());
  EXPECT_EQ(feedback.shown.constLast(), QStringLiteral("notice Скопировано"));
}

TEST_F(LogsScreen, SavingCopiesIntoTheChosenFolderAndReplacesAnEarlierCopy) {
  makeLog(true);
  addLogLine(QStringLiteral("first"));
  auto holder = makeHolder();

  // No directory has been set on the tools yet, which counts as a cancelled choice: the picker was
  // opened once, but nothing is saved or reported.
  test::runTask(holder->exportLog());
  EXPECT_EQ(tools.directoryPicks(), 1);
  EXPECT_TRUE(feedback.shown.isEmpty()) << "a cancelled folder choice says nothing";

  tools.setPickedDirectory(out.path());
  const QString target = out.filePath(QStringLiteral("ostrel-app.log"));
  test::runTask(holder->exportLog());
  EXPECT_EQ(feedback.shown.constLast(), QStringLiteral("notice Сохранено: ") + target);
  EXPECT_TRUE(read(target).contains("first"));

  addLogLine(QStringLiteral("second"));
  // The target already exists from the save before. QFile::copy does not overwrite, so the earlier
  // copy has to be replaced explicitly for the second line to arrive.
  test::runTask(holder->exportLog());
  EXPECT_EQ(feedback.shown.constLast(), QStringLiteral("notice Сохранено: ") + target);
  EXPECT_TRUE(read(target).contains("second"));
}

TEST_F(LogsScreen, ABotLogIsSavedUnderItsLabelAndSharedAsItsFolder) {
  const QString config = addBot(QStringLiteral("local-1"), R"({"server":"local","memberId":"01A"})", "run\n");
  agents = {agent(QStringLiteral("01A"), QStringLiteral("a@b"), QStringLiteral("Dev: front/back"))};
  tools.setPickedDirectory(out.path());
  auto holder = makeHolder();
  // The names must be loaded before saving, since the file name is built from the label; otherwise
  // it would be local-1-agent.log.
  test::runTask(holder->loadAgentNames());
  holder->choose(config);
  ASSERT_TRUE(test::waitUntil([&] { return !holder->state().loading; }));

  test::runTask(holder->exportLog());
  // The colon and the slash each become a hyphen, while the space stays.
  const QString target = out.filePath(QStringLiteral("Dev- front-back-agent.log"));
  EXPECT_EQ(feedback.shown.constLast(), QStringLiteral("notice Сохранено: ") + target);
  EXPECT_EQ(read(target), QByteArray("run\n"));

  test::runTask(holder->shareLog());
  // Sharing passes the original file, so its path still has the folder local-1 and not the label.
  EXPECT_EQ(share.files(), QStringList{home.path() + QStringLiteral("/.ostrel/agents/local-1/agent.log")});

  // The bot's configuration has gone: there is no log of it to save.
  ASSERT_TRUE(QDir(home.path() + QStringLiteral("/.ostrel/agents/local-1")).removeRecursively());
  // The removed bot is still the chosen source, and saving it ends in the same notice as an empty
  // log.
  test::runTask(holder->exportLog());
  EXPECT_EQ(feedback.shown.constLast(), QStringLiteral("notice Журнал пуст — выгружать нечего"));
}

TEST_F(LogsScreen, CopyPutsTheShownLinesOnTheClipboard) {
  makeLog(false);
  log->add(QStringLiteral("a"));
  log->add(QStringLiteral("b"));
  // Switched before the holder is built, so both the notice and the chip label are expected in
  // English.
  ActiveLocalizations::instance().setRu(false);
  auto holder = makeHolder();
  test::runTask(holder->load());
  holder->copy();
  // The clipboard has to match the log's own text exactly, with both lines in order.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), log->memoryText());
  EXPECT_EQ(feedback.shown, QStringList{QStringLiteral("notice Copied")});
  EXPECT_EQ(labels(*holder), QStringList{QStringLiteral("App*")});
}

TEST_F(LogsScreen, NothingChangesAfterClose) {
  addBot(QStringLiteral("bob"), "{}");
  // This agent matches the folder bob, so the chip would be renamed to Bob if the answer were
  // still applied.
  agents = {agent(QStringLiteral("01A"), QStringLiteral("bob@agents.ostrel.app"), QStringLiteral("Bob"))};
  agentsSlow = true;
  auto holder = makeHolder();
  int changes = 0;
  QObject::connect(holder.get(), &LogsHolder::stateChanged, [&] { ++changes; });
  // The request is now waiting in its 20 ms delay. It is closed in that state and then run to its
  // end, so the answer arrives at a closed holder.
  auto naming = holder->loadAgentNames();
  holder->close();
  test::runTask(std::move(naming));
  // A change of language would alter the application chip's label, but a closed holder must not
  // announce that either.
  ActiveLocalizations::instance().setRu(false);
  EXPECT_EQ(changes, 0);
  // Index 0 is the application's chip, so the bot is at 1 and still carries its folder name.
  EXPECT_EQ(holder->state().chips.at(1).label, QStringLiteral("bob"));
}

} // namespace
} // namespace ostrel
