/*
 * Tests the parts that surround an agent run without launching one: choosing a runner and its
 * command line, watching for silence, recognising failures in text, and turning output bytes into
 * JSON objects and a short display tail. Time comes from a manual clock, so half an hour of
 * silence takes no real waiting. The line reader, the decoder and the stall guard all keep state
 * between calls, so their tests depend on the order in which chunks, lines and clock steps are fed
 * in. Each test builds fresh objects, apart from the list of captured warnings, which its test
 * clears first.
 */
#include "agent/runner/agent_runner.h"
#include "agent/runner/failure_patterns.h"
#include "agent/runner/line_reader.h"
#include "agent/runner/run_tail.h"
#include "agent/runner/stall_guard.h"
#include "shared/utils/errors.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Builds a provider in which the kind alone varies. The base URL ends in a slash on purpose, so a
// test can see that slash removed.
ModelProvider provider(const char *kind) {
  return ModelProvider{QStringLiteral("p1"),      QStringLiteral("Acme"),
                       QString::fromLatin1(kind), QStringLiteral("https://llm.example/v1/"),
                       QStringLiteral("sk-1"),    {}};
}

// Names are compared with case: "Codex" is not "codex" and falls back to Claude, as "anything"
// does. A given path replaces the default executable name unchanged.
TEST(AgentRunnerByName, PicksTheKindByTheExactNameAndKeepsTheRest) {
  const struct {
    const char *name;
    std::optional<QString> path;
    AgentRunner::Kind kind;
    const char *executable;
  } cases[] = {
      {"codex", std::nullopt, AgentRunner::Kind::Codex, "codex"},
      {"opencode", std::nullopt, AgentRunner::Kind::OpenCode, "opencode"},
      {"Codex", std::nullopt, AgentRunner::Kind::Claude, "claude"},
      {"claude", std::nullopt, AgentRunner::Kind::Claude, "claude"},
      {"anything", QStringLiteral("/opt/bin/claude"), AgentRunner::Kind::Claude, "/opt/bin/claude"},
  };
  for (const auto &c : cases) {
    const auto runner = AgentRunner::byName(QString::fromLatin1(c.name), QStringLiteral("/b/mcp.json"),
                                            QStringLiteral("m1"), c.path, std::nullopt);
    EXPECT_EQ(runner->kind(), c.kind) << c.name;
    EXPECT_EQ(runner->executable(), QString::fromLatin1(c.executable)) << c.name;
    EXPECT_EQ(runner->model(), QStringLiteral("m1"));
    EXPECT_EQ(runner->mcpConfigPath(), QStringLiteral("/b/mcp.json"));
  }
}

// The same provider is refused for claude and accepted for codex, so the check depends on the pair
// and not on the provider alone. The conflict is raised when the runner is built, before anything
// could be launched.
TEST(AgentRunnerByName, RefusesAProviderThatCannotServeTheRunner) {
  try {
    AgentRunner::byName(QStringLiteral("claude"), {}, std::nullopt, std::nullopt,
                        provider("openai-compatible"));
    FAIL() << "no conflict raised";
  } catch (const OstrelError &error) {
    EXPECT_EQ(error.message(),
              QStringLiteral("Провайдер «Acme» (openai-compatible) несовместим с раннером claude: "
                             "claude работает по протоколу Anthropic — возьмите провайдера типа "
                             "«anthropic» или уберите провайдера у бота."));
  }
  EXPECT_NO_THROW(AgentRunner::byName(QStringLiteral("codex"), {}, std::nullopt, std::nullopt,
                                      provider("openai-compatible")));
}

TEST(AgentRunner, ClaudeProviderEnvOnlyForAnAnthropicProvider) {
  const auto anthropic =
      AgentRunner::byName(QStringLiteral("claude"), {}, std::nullopt, std::nullopt, provider("anthropic"));
  // The trailing slash of the base URL is gone here: "v1/" has become "v1".
  const QMap<QString, QString> expected{
      {QStringLiteral("ANTHROPIC_BASE_URL"), QStringLiteral("https://llm.example/v1")},
      {QStringLiteral("ANTHROPIC_AUTH_TOKEN"), QStringLiteral("sk-1")}};
  EXPECT_EQ(anthropic->claudeProviderEnv(), expected);
  const auto plain =
      AgentRunner::byName(QStringLiteral("claude"), {}, std::nullopt, std::nullopt, std::nullopt);
  // Without a provider the result is empty, not an empty map, so a caller can tell that there is
  // nothing to set.
  EXPECT_EQ(plain->claudeProviderEnv(), std::nullopt);
}

// An .exe ending in either case is started directly. All else, a name without an extension
// included, goes through the command interpreter, so claude -p becomes cmd.exe /c claude -p.
TEST(WrapQoS, StartsOnlyExeFilesDirectly) {
  const struct {
    const char *executable;
    bool direct;
  } cases[] = {
      {"C:\\Tools\\CLAUDE.EXE", true},
      {"codex.exe", true},
      {"claude", false},
      {"C:\\Users\\a\\AppData\\Roaming\\npm\\claude.cmd", false},
      {"C:\\tools\\opencode", false},
  };
  for (const auto &c : cases) {
    const QStringList argv{QString::fromLatin1(c.executable), QStringLiteral("-p")};
    const QStringList expected =
        c.direct ? argv : QStringList{QStringLiteral("cmd.exe"), QStringLiteral("/c")} + argv;
    EXPECT_EQ(AgentRunner::wrapQoS(argv), expected) << c.executable;
  }
}

// Letters, digits, underscore, hyphen, dot and colon pass. An empty id, spaces, slashes and
// characters with a meaning in a shell or a URL are refused. The id ending in a line feed matters
// because "$" in a regular expression also matches just before a final line feed.
TEST(AgentRunner, ResumeIdsArePlainIds) {
  for (const char *good : {"ses_01J2ABC", "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "a.b:c"})
    EXPECT_TRUE(AgentRunner::isResumeId(QString::fromLatin1(good))) << good;
  for (const char *bad : {"", "a b", "../x", "a&b", "x?y", "id\n"})
    EXPECT_THROW(AgentRunner::checkResumeId(QString::fromLatin1(bad)), OstrelError) << bad;
}

// Members are initialised in the order of their declaration. The guard takes the clock and a
// callback that writes to the reason, so it has to stay last.
class StallGuardTest : public ::testing::Test {
protected:
  // Moves time in steps of 10 s, six a minute, with a check after each, so a limit is noticed at
  // most one step after it is passed. Zero minutes does nothing.
  void advanceMinutes(int minutes) {
    for (int i = 0; i < minutes * 6; ++i) {
      clock.advance(10'000);
      guard.check();
    }
  }

  ManualClock clock{1'000'000};
  std::optional<QString> reason;
  StallGuard guard{[this](const QString &text) { reason = text; }, StallLimits{}, clock};
};

// The run lasts 54 minutes in all, but each line starts the silence afresh and no gap reaches the
// 10 minute limit.
TEST_F(StallGuardTest, OutputEveryNineMinutesNeverFires) {
  for (int i = 0; i < 6; ++i) {
    advanceMinutes(9);
    guard.classify(QStringLiteral("still working"));
  }
  EXPECT_FALSE(reason);
}

TEST_F(StallGuardTest, TenSilentMinutesFireOnceWithTheWholeMinutes) {
  advanceMinutes(10);
  EXPECT_FALSE(reason) << "exactly the limit is not yet silence";
  // One more step makes 610 s of silence, which is past the limit of 600 s and is reported as 10
  // whole minutes.
  clock.advance(10'000);
  guard.check();
  EXPECT_EQ(reason, QStringLiteral("прогон молчал 10 мин — ни одного события прогресса"));
  // Clearing the text makes a second call visible. Twenty more silent minutes bring none, while
  // fired() keeps its answer.
  reason.reset();
  advanceMinutes(20);
  EXPECT_FALSE(reason);
  EXPECT_TRUE(guard.fired());
}

// A line about a retry raises the allowed silence from 10 to 30 minutes, so 29 quiet minutes pass.
// The ordinary line after them starts the count again, and the next checks come just before and
// exactly at one minute.
TEST_F(StallGuardTest, ANetworkLineHoldsTheGuardOffForThirtyMinutes) {
  guard.classify(QStringLiteral("API Error: Connection reset, RETRY in 5s"));
  advanceMinutes(29);
  guard.classify(QStringLiteral("working again"));
  advanceMinutes(0);
  EXPECT_FALSE(reason);
  clock.advance(60'000 - 1);
  guard.check();
  EXPECT_FALSE(reason);
  clock.advance(1);
  guard.check();
  EXPECT_FALSE(reason) << "output a minute ago";
  // Starts the longer wait directly, without a line of output to recognise. A guard still on its
  // ordinary limit would fire after 10 minutes and name 10 in the reason, so the 30 below shows
  // which limit was in force.
  guard.networkWait();
  advanceMinutes(30);
  clock.advance(10'000);
  guard.check();
  EXPECT_EQ(reason, QStringLiteral("прогон молчал 30 мин — ни одного события прогресса"));
}

// Matching has to ignore case for Cyrillic letters as well as Latin ones. The balance message
// quotes the words as they stood in the output, capitals included, and unrelated text gives no
// error.
TEST(FailurePatterns, MatchWithoutCaseAlsoInRussian) {
  EXPECT_TRUE(netWaitMarker().match(QStringLiteral("ПОВТОРНАЯ попытка")).hasMatch());
  EXPECT_TRUE(netWaitMarker().match(QStringLiteral("Rate-Limit hit")).hasMatch());
  EXPECT_FALSE(netWaitMarker().match(QStringLiteral("all good")).hasMatch());
  EXPECT_TRUE(contextWindowRe().match(QStringLiteral("Prompt is too long")).hasMatch());
  EXPECT_EQ(
      balanceError(QStringLiteral("error: Insufficient_Quota for key")),
      QStringLiteral("Провайдер отклонил запрос: нет баланса/квоты (Insufficient_Quota). Пополните аккаунт "
                     "раннера и перезапустите прогон репликой в треде."));
  EXPECT_EQ(balanceError(QStringLiteral("fine")), std::nullopt);
}

TEST(RunTail, KeepsTwelveLinesCutToTheLast1500Characters) {
  QStringList tails;
  // The tail gets its text through a function passed in, so it does not depend on one runner's
  // event format. An event for which that function gives nothing adds no line.
  RunTail tail([&](const QString &text) { tails.append(text); },
               [](const Json &object) -> std::optional<QString> {
                 return object.contains("line") ? std::optional(fromJsonText(object["line"])) : std::nullopt;
               });
  for (int i = 1; i <= 13; ++i)
    tail.addEvent(Json{{"line", QStringLiteral("line %1").arg(i).toStdString()}});
  tail.addEvent(Json{{"other", 1}});
  tail.addEvent(Json{{"line", ""}});
  // Thirteen lines made thirteen calls. The event without a line and the one with an empty line
  // made none, so the display is not refreshed for nothing.
  ASSERT_EQ(tails.size(), 13);
  // The thirteenth line pushed out the first, and the tail now begins with the second.
  EXPECT_TRUE(tails.back().startsWith(QStringLiteral("line 2\n")));
  EXPECT_TRUE(tails.back().endsWith(QStringLiteral("\nline 13")));

  // Twelve new lines push out all the earlier ones. Joined, they hold 12 × 200 characters and 11
  // line feeds, 2411 in all, so the cut to 1500 has to apply.
  for (int i = 0; i < 12; ++i)
    tail.addEvent(Json{{"line", QString(200, QChar(u'a' + i)).toStdString()}});
  const QString joined = [] {
    QStringList lines;
    for (int i = 0; i < 12; ++i)
      lines.append(QString(200, QChar(u'a' + i)));
    return lines.join(QLatin1Char('\n'));
  }();
  // The end is kept because it is the newest part. The ellipsis is added on top of the 1500
  // characters, not counted among them.
  EXPECT_EQ(tails.back(), QStringLiteral("…") + joined.right(1500));
}

// The first chunk has no line feed, so nothing is reported until the second completes the line.
// Plain text, an array and broken JSON are skipped without stopping the reader, and a carriage
// return or spaces around an object do no harm.
TEST(LineReader, ParsesEachCompleteObjectLineOnce) {
  LineReader reader;
  std::vector<Json> objects;
  const auto collect = [&](const Json &object) { objects.push_back(object); };
  reader.addChunk("{\"type\":\"sys", collect);
  EXPECT_TRUE(objects.empty());
  reader.addChunk("tem\"}\r\nnot json\n[1,2]\n{broken\n  {\"n\":2}  \n{\"tail\":", collect);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0], Json({{"type", "system"}}));
  EXPECT_EQ(objects[1], Json({{"n", 2}}));
  // The text is complete JSON now, but only a line feed ends a line, so it stays in the buffer.
  reader.addChunk("3}", collect);
  EXPECT_EQ(objects.size(), 2u) << "an unterminated line is never parsed";
}

// Global because a Qt message handler is a plain function pointer and cannot capture a local list.
QStringList g_warnings;
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &line) {
  if (type == QtWarningMsg)
    g_warnings << line;
}

TEST(LineReader, ALineNestedPastItsBoundsIsSkippedWithALogLine) {
  g_warnings.clear();
  // The previous handler is put back before the checks, so their output and that of later tests is
  // not swallowed.
  const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
  LineReader reader;
  std::vector<Json> objects;
  // Its size is 5 bytes of opening, 200,000 brackets and the closing brace: the 200006 named in
  // the warning.
  const QString deep = QStringLiteral("{\"a\":") + QString(100'000, u'[') + QString(100'000, u']') + u'}';
  // The second line holds 7 bytes of valid JSON, a NUL and a brace, 9 in all. It must be refused
  // whole, not read up to the NUL as {"n":1}. The third line shows that reading goes on after
  // both.
  reader.addChunk(
      (deep + QStringLiteral("\n{\"n\":1}") + QChar(u'\0') + QStringLiteral("{\n{\"n\":2}\n")).toUtf8(),
      [&](const Json &object) { objects.push_back(object); });
  qInstallMessageHandler(previous);
  EXPECT_EQ(objects, std::vector<Json>{Json({{"n", 2}})});
  EXPECT_EQ(g_warnings,
            (QStringList{QStringLiteral("runner: skipped an output line of 200006 bytes: the JSON "
                                        "nests deeper than 64 levels"),
                         QStringLiteral("runner: skipped an output line of 9 bytes: the JSON holds "
                                        "a NUL byte")}));
}

TEST(StreamDecoder, KeepsACharacterSplitBetweenChunksAndReplacesMalformedBytes) {
  StreamDecoder decoder;
  const QByteArray word = QStringLiteral("привет").toUtf8();
  // Each Cyrillic letter takes two bytes in UTF-8, so three bytes end in the middle of the second
  // letter. The decoder has to keep that byte for the next call instead of replacing it.
  QString decoded = decoder.decode(word.left(3));
  decoded += decoder.decode(word.mid(3));
  EXPECT_EQ(decoded, QStringLiteral("привет"));
  // The literal is written in two pieces because a hex escape takes every hex digit after it, and
  // the "b" would become part of the number.
  EXPECT_EQ(StreamDecoder().decode(QByteArray("a\xff"
                                              "b")),
            QStringLiteral("a\uFFFDb"));
}

// Output cut anywhere, even inside a character or right before a line feed that follows an
// incomplete one, reads as the whole output does.
TEST(LineReader, EveryChunkBoundaryGivesTheSameObjectsAndText) {
  // The explicit length is needed because the first byte is NUL, where a C string would end.
  const QByteArray output =
      QByteArray("\x00\x01\xf0\x9f\n", 5) + QStringLiteral("{\"text\":\"привет ✔ 😀\"}\n").toUtf8() +
      "{\"bad\":\"\xff\xe2\x9c\"}\n\xf0\x9f\x98\n" + QStringLiteral("{\"é\":2}\r\n{\"tail\":").toUtf8();
  // Malformed bytes inside a string do not cost the object: they are replaced just as
  // QString::fromUtf8 replaces them. The unterminated last line gives no object.
  const std::vector<Json> wanted{Json{{"text", "привет ✔ 😀"}},
                                 Json{{"bad", QString::fromUtf8("\xff\xe2\x9c").toStdString()}},
                                 Json{{"é", 2}}};
  const QString text = QString::fromUtf8(output);
  // Each way of cutting gets a new reader and decoder, so bytes left over from one cannot affect
  // the next. The description names the cut when a check fails.
  const auto read = [&](const std::vector<QByteArrayView> &chunks, const std::string &how) {
    LineReader reader;
    StreamDecoder decoder;
    std::vector<Json> objects;
    QString decoded;
    for (const QByteArrayView chunk : chunks) {
      reader.addChunk(chunk, [&](const Json &object) { objects.push_back(object); });
      decoded += decoder.decode(chunk);
    }
    EXPECT_EQ(objects, wanted) << how;
    EXPECT_EQ(decoded, text) << how;
  };
  const QByteArrayView all(output);
  // Runs from single bytes, which split every multi-byte character, up to the whole output in one
  // chunk.
  for (qsizetype size = 1; size <= all.size(); ++size) {
    std::vector<QByteArrayView> chunks;
    for (qsizetype at = 0; at < all.size(); at += size)
      chunks.push_back(all.sliced(at, std::min(size, all.size() - at)));
    read(chunks, "chunks of " + std::to_string(size));
  }
  // Tries every pair of cuts that leaves three non-empty pieces, so a character can also be spread
  // over more than two chunks. Five bytes would give 6 such pairs; the work grows with the square
  // of the output's length, so the sample should stay short.
  for (qsizetype cut = 1; cut < all.size(); ++cut)
    for (qsizetype second = cut + 1; second < all.size(); ++second)
      read({all.first(cut), all.sliced(cut, second - cut), all.sliced(second)},
           "cut at " + std::to_string(cut) + " and " + std::to_string(second));
}

} // namespace
} // namespace ostrel
