/*
 * Checks how model providers are saved and loaded, which runners accept them, and how their model
 * lists are fetched. Entries go to a JSON file while API keys go to a secret store, and loading
 * joins the two by provider id; `MemorySecretStore` lets tests inspect the keys or make the store
 * fail. Fetching runs against a fake HTTP service with scripted answers, and its failures are
 * compared as the texts a user reads.
 */
#include "agent/providers.h"

#include "agent/file_mode.h"
#include "agent/temp_home.h"
#include "fake_service/fake_service.h"
#include "platform/secret_store.h"
#include "shared/utils/errors.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

QByteArray readAll(const QString &path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// Creates the folder first, since a fresh home may not have it. The content reaches the disk when
// `file` is closed at the end of the function.
void writeFile(const QString &path, const QByteArray &content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

ModelProvider provider(const QString &id, const QString &apiKey = {}) {
  return ModelProvider{id,
                       QStringLiteral("Name ") + id,
                       QStringLiteral("openai-compatible"),
                       QStringLiteral("https://llm.example/v1"),
                       apiKey,
                       {}};
}

// GoogleTest builds a new fixture for each test, so neither files nor keys carry over from one to
// the next.
class ProvidersTest : public ::testing::Test {
protected:
  test::TempHome home;
  MemorySecretStore secrets;
};

TEST_F(ProvidersTest, SavesEntriesWithoutKeysAndLoadsThemBack) {
  ModelProvider first = provider(QStringLiteral("p1"), QStringLiteral("sk-1"));
  first.models = {QStringLiteral("m1"), QStringLiteral("m2")};
  const ModelProvider second = provider(QStringLiteral("p2"));
  test::runTask(saveProviders({first, second}, secrets));

  // The exact text matters: the key of `p1` must not appear, and `p2`, which has no models, gets
  // no `models` entry.
  EXPECT_EQ(readAll(providersFilePath()), QByteArray(R"({
  "providers": [
    {
      "id": "p1",
      "name": "Name p1",
      "kind": "openai-compatible",
      "baseURL": "https://llm.example/v1",
      "models": [
        "m1",
        "m2"
      ]
    },
    {
      "id": "p2",
      "name": "Name p2",
      "kind": "openai-compatible",
      "baseURL": "https://llm.example/v1"
    }
  ]
})"));
  EXPECT_EQ(test::fileMode(providersFilePath()), 0600);
  // The store's entry name is a fixed prefix plus the provider id, and `p2` with its empty key
  // gets no entry.
  EXPECT_EQ(secrets.values(),
            (QHash<QString, QString>{{QStringLiteral("ostrel.provider.apiKey.p1"), QStringLiteral("sk-1")}}));
  EXPECT_EQ(test::runTask(loadProviders(secrets)), (QList<ModelProvider>{first, second}));
  // The synchronous load is given no store and the file holds no key, yet the key of `p1` is
  // expected in its result.
  EXPECT_EQ(loadProvidersSync(), (QList<ModelProvider>{first, second}));
}

TEST_F(ProvidersTest, ALegacyKeyInTheFileMovesToTheSecureStorageAtTheNextSave) {
  // The blanks around the id, the key and the model are trimmed and the missing kind gets its
  // default. Of the four models the empty one and the number are dropped, leaving `a` twice:
  // loading does not remove duplicates.
  writeFile(providersFilePath(),
            R"({"providers":[{"id":" old ","apiKey":" sk-legacy ","models":[" a ","",3,"a"]}]})");
  const QList<ModelProvider> loaded = test::runTask(loadProviders(secrets));
  ASSERT_EQ(loaded.size(), 1);
  EXPECT_EQ(loaded[0].id, QStringLiteral("old"));
  EXPECT_EQ(loaded[0].kind, QStringLiteral("openai-compatible"));
  EXPECT_EQ(loaded[0].apiKey, QStringLiteral("sk-legacy"));
  EXPECT_EQ(loaded[0].models, (QStringList{QStringLiteral("a"), QStringLiteral("a")}));

  // Loading alone moves nothing; saving puts the key in the store and writes the file without it,
  // and the next load finds it in the store.
  test::runTask(saveProviders(loaded, secrets));
  EXPECT_FALSE(readAll(providersFilePath()).contains("apiKey"));
  EXPECT_EQ(secrets.values().value(QStringLiteral("ostrel.provider.apiKey.old")),
            QStringLiteral("sk-legacy"));
  EXPECT_EQ(test::runTask(loadProviders(secrets))[0].apiKey, QStringLiteral("sk-legacy"));
}

TEST_F(ProvidersTest, AKeyThatCannotBeStoredLeavesTheFileUntouched) {
  test::runTask(saveProviders({provider(QStringLiteral("p1"), QStringLiteral("sk-1"))}, secrets));
  const QByteArray before = readAll(providersFilePath());
  secrets.setFailing(true);
  EXPECT_THROW(
      test::runTask(saveProviders({provider(QStringLiteral("p2"), QStringLiteral("sk-2"))}, secrets)),
      SecretStoreError);
  // Had the file been replaced despite the failure, it would list `p2` while its key was lost.
  EXPECT_EQ(readAll(providersFilePath()), before);
}

// Qt's message handler is a plain function pointer and cannot capture, so the messages are
// gathered in a global that the test clears first.
QStringList g_warnings;
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &message) {
  if (type == QtWarningMsg)
    g_warnings.append(message);
}

TEST_F(ProvidersTest, AKeyThatCannotBeReadCountsAsNoneStoredAndTheLegacyKeyStays) {
  writeFile(providersFilePath(), R"({"providers":[{"id":"p1","apiKey":"sk-legacy"},{"id":"p2"}]})");
  secrets.setFailing(true);
  g_warnings.clear();
  const auto previous = qInstallMessageHandler(captureWarnings);
  const QList<ModelProvider> loaded = test::runTask(loadProviders(secrets));
  // Put back before the assertions, because a failing ASSERT leaves the test at once and the
  // handler would stay installed for later tests.
  qInstallMessageHandler(previous);
  ASSERT_EQ(loaded.size(), 2);
  EXPECT_EQ(loaded[0].apiKey, QStringLiteral("sk-legacy"));
  // `p2` has no key in the file to fall back on, so an unreadable store leaves it with an empty
  // one instead of failing the load.
  EXPECT_EQ(loaded[1].apiKey, QString());
  // Two providers were looked up in the failing store, but one load gives a single warning.
  EXPECT_EQ(g_warnings.size(), 1) << g_warnings.join(u'\n').toStdString();
  EXPECT_EQ(test::runTask(loadProvider(QStringLiteral("p1"), secrets)).apiKey, QStringLiteral("sk-legacy"));
}

TEST_F(ProvidersTest, SavingDropsTheKeysOfProvidersNoLongerListedAndOfEmptyKeys) {
  test::runTask(saveProviders({provider(QStringLiteral("p1"), QStringLiteral("sk-1")),
                               provider(QStringLiteral("p2"), QStringLiteral("sk-2"))},
                              secrets));
  // This one save covers both cases: `p1` is no longer listed, and `p2` is listed but now has an
  // empty key, so both stored keys must go.
  test::runTask(saveProviders({provider(QStringLiteral("p2"))}, secrets));
  EXPECT_TRUE(secrets.values().isEmpty());
  EXPECT_EQ(loadProvidersSync()[0].apiKey, QString());
}

TEST_F(ProvidersTest, ReadsFilesByTheirRules) {
  // No file has been written yet, which counts as an empty list and not as an error.
  EXPECT_TRUE(test::runTask(loadProviders(secrets)).isEmpty());
  EXPECT_TRUE(providersFromJson("not json").isEmpty());
  EXPECT_TRUE(providersFromJson("[1]").isEmpty());
  EXPECT_TRUE(providersFromJson("{}").isEmpty());
  // The number, the blank id and the entry without an id are skipped, so one of the four remains.
  EXPECT_EQ(providersFromJson(R"({"providers":[1,{"id":"  "},{"name":"no id"},{"id":"x"}]})").size(), 1);
  // A field that is present with the wrong type throws, while a missing one, as in the empty
  // object above, does not.
  EXPECT_THROW(providersFromJson(R"({"providers":{}})"), TypeFailure);
  EXPECT_THROW(providersFromJson(R"({"providers":[{"id":"x","baseURL":1}]})"), TypeFailure);
  EXPECT_THROW(providersFromJson(R"({"providers":[{"id":"x","models":"m"}]})"), TypeFailure);

  writeFile(providersFilePath(),
            R"({"providers":[{"id":"dup","name":"first"},{"id":"dup","name":"second"}]})");
  // Entries with the same id are both kept when the list is loaded; a lookup by id takes the first
  // in file order.
  EXPECT_EQ(test::runTask(loadProviders(secrets)).size(), 2);
  EXPECT_EQ(test::runTask(loadProvider(QStringLiteral("dup"), secrets)).name, QStringLiteral("first"));
  try {
    test::runTask(loadProvider(QStringLiteral("gone"), secrets));
    ADD_FAILURE() << "an unknown id was found";
  } catch (const OstrelError &e) {
    // The message names both the id that was asked for and the file that was searched, so the
    // expected text needs the current path.
    EXPECT_EQ(e.message(),
              QStringLiteral("Провайдер «gone» не найден в %1 — выберите провайдера в настройках "
                             "бота или создайте его заново (Настройки → Боты → Провайдеры).")
                  .arg(providersFilePath()));
  }
}

TEST(ModelProviderTest, NormalizedBaseUrlDropsOneTrailingSlash) {
  ModelProvider p;
  // One slash is removed at most, so a URL ending in two keeps one.
  for (const auto &[base, normalized] :
       {std::pair{"https://a/v1", "https://a/v1"}, std::pair{"https://a/", "https://a"},
        std::pair{"https://a//", "https://a/"}}) {
    p.baseURL = QString::fromLatin1(base);
    EXPECT_EQ(p.normalizedBaseURL(), QString::fromLatin1(normalized));
  }
}

TEST(ProviderRunnerConflict, FollowsTheTable) {
  const QString toAnthropic = QStringLiteral("claude работает по протоколу Anthropic — возьмите провайдера "
                                             "типа «anthropic» или уберите провайдера у бота");
  const QString unknown = QStringLiteral("неизвестный тип провайдера");
  // Comparison is exact on both sides. `Claude` with a capital is treated like other runners and
  // so is refused for anthropic, and `Anthropic` is an unknown kind. The unknown kind gives the
  // same text for different runners, so it does not depend on the runner.
  const struct {
    const char *kind;
    const char *runner;
    std::optional<QString> conflict;
  } cases[] = {
      {"openai-compatible", "claude", toAnthropic},
      {"openai-compatible", "codex", std::nullopt},
      {"openai-compatible", "opencode", std::nullopt},
      {"anthropic", "claude", std::nullopt},
      {"anthropic", "codex", QStringLiteral("раннер codex понимает только openai-совместимые провайдеры")},
      {"anthropic", "Claude", QStringLiteral("раннер Claude понимает только openai-совместимые провайдеры")},
      {"Anthropic", "claude", unknown},
      {"Anthropic", "codex", unknown},
      {"", "opencode", unknown},
  };
  for (const auto &c : cases)
    EXPECT_EQ(providerRunnerConflict(QString::fromLatin1(c.kind), QString::fromLatin1(c.runner)), c.conflict)
        << c.kind << " / " << c.runner;
}

class FetchProviderModelsTest : public ::testing::Test {
protected:
  // The added slash makes each request also check that base URL and path are joined without a
  // double slash.
  ModelProvider at(const QString &kind, const QString &apiKey) const {
    return ModelProvider{
        QStringLiteral("p"), QStringLiteral("P"), kind, fake.baseUrl() + QStringLiteral("/"), apiKey, {}};
  }

  // Turns the outcome into text so that failures can be compared directly. A fetch that succeeds
  // gives a marker that matches no expected message.
  QString failureOf(const ModelProvider &p, ProviderFetchLimits limits = {}) {
    try {
      test::runTask(fetchProviderModels(p, limits));
    } catch (const OstrelError &e) {
      return e.message();
    }
    return QStringLiteral("(no failure)");
  }

  // Replaces whatever the route answered before.
  void answer(const QByteArray &path, test::ScriptedAnswer scripted) {
    fake.unscript("GET", QString::fromLatin1(path));
    fake.script("GET", QString::fromLatin1(path), std::move(scripted));
  }

  test::FakeService fake;
};

TEST_F(FetchProviderModelsTest, SendsTheKindsHeadersAndSortsTheIds) {
  // `zeta` is trimmed, `alpha` and `beta` come from the slug because the id is absent or null, and
  // the empty id, the plain string and the entry marked unsupported are dropped. `on` stays, and
  // so does the second `alpha`: the list is sorted but not made unique.
  answer("/models", {.body = R"({"data":[{"id":" zeta "},{"slug":"alpha"},{"id":null,"slug":"beta"},{"id":""},
                                    {"id":"off","supported_in_api":false},{"id":"on","supported_in_api":true},
                                    "text",{"id":"alpha"}]})"});
  const QString key = QStringLiteral("sk-") + QString(20, u'x');
  EXPECT_EQ(test::runTask(fetchProviderModels(at(QStringLiteral("openai-compatible"), key))),
            (QStringList{QStringLiteral("alpha"), QStringLiteral("alpha"), QStringLiteral("beta"),
                         QStringLiteral("on"), QStringLiteral("zeta")}));
  EXPECT_EQ(fake.requests().last().header("Authorization"), "Bearer " + key.toUtf8());

  // The anthropic kind asks another path and sends the key in its own header. This answer also
  // holds its list under `models` instead of `data`, which is accepted as well.
  answer("/v1/models", {.body = R"({"models":[{"id":"claude-x"}]})"});
  EXPECT_EQ(test::runTask(fetchProviderModels(at(QStringLiteral("anthropic"), key))),
            QStringList{QStringLiteral("claude-x")});
  EXPECT_EQ(fake.requests().last().header("x-api-key"), key.toUtf8());
  EXPECT_EQ(fake.requests().last().header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(fake.requests().last().hasHeader("Authorization"));

  // With an empty key the header is left out rather than sent blank, but the version header is
  // still needed.
  test::runTask(fetchProviderModels(at(QStringLiteral("anthropic"), QString())));
  EXPECT_FALSE(fake.requests().last().hasHeader("x-api-key"));
  EXPECT_EQ(fake.requests().last().header("anthropic-version"), "2023-06-01");
  test::runTask(fetchProviderModels(at(QStringLiteral("openai-compatible"), QString())));
  EXPECT_FALSE(fake.requests().last().hasHeader("Authorization"));
}

TEST_F(FetchProviderModelsTest, FailsWithTextsForTheUser) {
  const ModelProvider p = at(QStringLiteral("openai-compatible"), QString());
  // The expected text has 200 letters, not 198, so the blanks are trimmed before the body is cut
  // to 200 characters.
  const QByteArray longBody = "  " + QByteArray(300, 'e');
  answer("/models", {.status = 401, .body = longBody});
  EXPECT_EQ(failureOf(p), QStringLiteral("HTTP 401: ") + QString(200, u'e'));

  answer("/models", {.body = "<html>" + QByteArray(200, 'h')});
  // The quoted part is limited to 100 characters: 6 for the tag and 94 of the filler. In the
  // nested case below it is 8 and 92.
  EXPECT_EQ(failureOf(p), QStringLiteral("ответ не JSON: <html>") + QString(94, u'h'));
  // Nested past any stack, or a list with a NUL and more after it.
  answer("/models", {.body = R"({"data":)" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}"});
  EXPECT_EQ(failureOf(p), QStringLiteral("ответ не JSON: {\"data\":") + QString(92, u'['));
  // The part before the NUL is a complete, valid list, so a parser that stopped there would report
  // success. The answer is shorter than the limit and is quoted whole, NUL included.
  answer("/models", {.body = R"({"data":[{"id":"a"}]})" + QByteArray(1, '\0') + "{"});
  EXPECT_EQ(failureOf(p), QStringLiteral("ответ не JSON: {\"data\":[{\"id\":\"a\"}]}") + QChar(u'\0') +
                              QStringLiteral("{"));

  // All three are valid JSON but hold no list where one is expected: an array at the top, an
  // object under `data`, a number under `models`.
  for (const QByteArray &body :
       {QByteArray("[]"), QByteArray(R"({"data":{}})"), QByteArray(R"({"models":5})")}) {
    answer("/models", {.body = body});
    EXPECT_EQ(failureOf(p), QStringLiteral("в ответе нет списка моделей")) << body.toStdString();
  }

  // Here the list exists but a field has the wrong type, which is a `TypeFailure` and not one of
  // the texts above.
  answer("/models", {.body = R"({"data":[{"id":"x","supported_in_api":"no"}]})"});
  EXPECT_THROW(test::runTask(fetchProviderModels(p)), TypeFailure);

  answer("/models", {.neverAnswer = true});
  // The short limits keep the test quick. The text is fixed and speaks of 20 seconds whatever
  // limits are passed.
  EXPECT_EQ(failureOf(p, {50ms, 50ms, 50ms}), QStringLiteral("нет ответа за 20 с — проверьте сеть/VPN"));
}

TEST_F(FetchProviderModelsTest, ARefusedConnectionSaysTheServerIsUnreachable) {
  // Listening and closing again yields a port that the system had free, so a connection to it is
  // refused.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  // Has to be read before `close()`, after which the server no longer reports its port.
  const quint16 port = closed.serverPort();
  closed.close();
  const ModelProvider p{QStringLiteral("p"),
                        QStringLiteral("P"),
                        QStringLiteral("openai-compatible"),
                        QStringLiteral("http://127.0.0.1:%1").arg(port),
                        QString(),
                        {}};
  // Just the start is compared, because the rest is the network error's own text, which may differ
  // between systems.
  EXPECT_TRUE(failureOf(p).startsWith(QStringLiteral("сервер недоступен: "))) << failureOf(p).toStdString();
}

} // namespace
} // namespace ostrel
