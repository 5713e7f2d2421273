/*
 * Checks how model providers are named, edited, checked against a service and deleted. An edit
 * holder takes field values, can ask the service for its models, and on save writes the provider
 * list to a file while the key goes to the secret store; a section holder lists the providers and
 * asks before deleting one. The tests run those tasks to their end and then read the file or the
 * store back, since a returned true alone would not show what was written.
 */
#include "app/page/bots/providers_holder.h"

#include "agent/config.h"
#include "agent/temp_home.h"
#include "app/support/fake_dialog_seam.h"
#include "app/support/recording_feedback.h"
#include "app/support/scoped_language.h"
#include "fake_service/fake_service.h"
#include "platform/secret_store.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Id and name are the same and the key is built from the id, so “a” gets “sk-a” and providers stay
// distinguishable after a round trip.
ModelProvider withId(const char *id) {
  return ModelProvider{.id = QString::fromLatin1(id),
                       .name = QString::fromLatin1(id),
                       .kind = QStringLiteral("openai-compatible"),
                       .baseURL = QStringLiteral("http://127.0.0.1:9/v1"),
                       .apiKey = QStringLiteral("sk-") + QString::fromLatin1(id)};
}

// The name is lowercased and what lies between words becomes a single hyphen, with none at the
// ends: “  Z.AI GLM (Codex) ” gives z-ai-glm-codex. A taken id gets a number from 2 upwards, the
// first free one: with open-router and open-router-2 taken it is open-router-3.
TEST(FreeProviderId, FollowsTheNameAndSkipsTakenIds) {
  const QList<ModelProvider> taken{withId("open-router"), withId("provider")};
  const struct {
    const char *name;
    QList<ModelProvider> providers;
    const char *id;
  } cases[] = {{"Open Router!", {}, "open-router"},
               {"Open Router!", taken, "open-router-2"},
               {"Open Router", {withId("open-router"), withId("open-router-2")}, "open-router-3"},
               {"Провайдер", {}, "provider"},
               {"Провайдер", taken, "provider-2"},
               {"  Z.AI GLM (Codex) ", {}, "z-ai-glm-codex"}};
  for (const auto &c : cases)
    EXPECT_EQ(freeProviderId(QString::fromUtf8(c.name), c.providers), QString::fromLatin1(c.id)) << c.name;
}

TEST(ProviderPresets, FifteenTemplatesWithWebBaseUrlsButTheGateway) {
  ASSERT_EQ(providerPresets().size(), 15);
  // The first 14 of the 15 need a usable address. The last one, at index 14, is left empty for the
  // user to fill in.
  for (const ProviderPreset &preset : providerPresets().mid(0, 14))
    EXPECT_TRUE(isProviderBaseUrl(preset.baseURL)) << preset.name.toStdString();
  // The positions matter because presets are picked by index: pickPreset(1) below counts on this
  // one.
  EXPECT_EQ(providerPresets()[1].baseURL, QStringLiteral("http://localhost:11434/v1"));
  EXPECT_EQ(providerPresets()[7].kind, QStringLiteral("anthropic"));
  EXPECT_TRUE(providerPresets()[14].baseURL.isEmpty());
}

class ProvidersHolderTest : public ::testing::Test {
protected:
  // Without a provider the holder makes a new one; with one it edits that provider.
  std::unique_ptr<ProviderEditHolder> editor(std::optional<ModelProvider> provider = std::nullopt) {
    auto made = std::make_unique<ProviderEditHolder>(secrets, feedback, limits);
    made->setProvider(std::move(provider));
    return made;
  }
  // A file that does not exist reads as empty, so an empty result also means that nothing has been
  // saved yet.
  QByteArray fileText() const {
    QFile file(providersFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  test::TempHome home;
  test::Language language{true};
  MemorySecretStore secrets;
  test::RecordingFeedback feedback;
  test::FakeDialogSeam dialogs;
  test::FakeService service;
  ProviderFetchLimits limits{.connect = 500ms, .head = 500ms, .body = 500ms};
};

TEST_F(ProvidersHolderTest, SaveRefusesAMissingValueOrABaseUrlThatIsNoWebAddress) {
  const struct {
    const char *name;
    const char *url;
    const char *error;
  } cases[] = {{" ", "http://h/v1", "Заполните название и Base URL"},
               {"Шлюз", " ", "Заполните название и Base URL"},
               {"Шлюз", "example.com/v1", "Base URL должен быть http(s)-адресом"},
               {"Шлюз", "ftp://h/v1", "Base URL должен быть http(s)-адресом"},
               {"Шлюз", "http:///v1", "Base URL должен быть http(s)-адресом"}};
  for (const auto &c : cases) {
    auto edit = editor();
    edit->setName(QString::fromUtf8(c.name));
    edit->setBaseURL(QString::fromUtf8(c.url));
    EXPECT_FALSE(runTask(edit->save())) << c.url;
    EXPECT_EQ(edit->saveError(), QString::fromUtf8(c.error)) << c.url;
  }
  EXPECT_TRUE(fileText().isEmpty()) << "nothing is written";
}

TEST_F(ProvidersHolderTest, ACheckedTemplateSavesItsModelsAndTheKeyStaysOutOfTheFile) {
  QByteArray ids;
  // Builds m/0 to m/11 with a comma before every item but the first, wrapped into {"data":[...]}
  // below.
  for (int i = 0; i < 12; ++i)
    ids += (i ? "," : "") + QByteArray(R"({"id":"m/)") + QByteArray::number(i) + "\"}";
  service.script("GET", QStringLiteral("/v1/models"), {.body = R"({"data":[)" + ids + "]}"});
  auto edit = editor();
  edit->pickPreset(1);
  EXPECT_EQ(edit->name(), QStringLiteral("Ollama (локально)"));
  // The preset's address points at a local port, so it is replaced with the fake service's while
  // the preset's name stays.
  edit->setBaseURL(service.baseUrl() + QStringLiteral("/v1"));
  edit->setApiKey(QStringLiteral(" sk-secret "));
  runTask(edit->check());
  EXPECT_EQ(edit->checkSuccess(), QStringLiteral("Моделей: 12 — ключ работает"));
  EXPECT_EQ(edit->checkError(), QString());
  EXPECT_TRUE(fileText().isEmpty()) << "the check saves nothing";
  ASSERT_TRUE(runTask(edit->save()));

  const QList<ModelProvider> stored = runTask(loadProviders(secrets));
  ASSERT_EQ(stored.size(), 1);
  // Derived from “Ollama (локально)”: the Cyrillic part adds nothing to the id.
  EXPECT_EQ(stored[0].id, QStringLiteral("ollama"));
  EXPECT_EQ(stored[0].models.size(), 12);
  // The key is trimmed, and loadProviders puts it back from the secret store. The file itself
  // holds neither the field nor the value, as the next checks show.
  EXPECT_EQ(stored[0].apiKey, QStringLiteral("sk-secret"));
  EXPECT_FALSE(fileText().contains("apiKey"));
  EXPECT_FALSE(fileText().contains("sk-secret"));

  // The same holder is checked again, so the earlier success text has to be cleared and not only
  // joined by an error.
  service.unscript("GET", QStringLiteral("/v1/models"));
  service.script("GET", QStringLiteral("/v1/models"), {.status = 401, .body = "denied"});
  runTask(edit->check());
  EXPECT_EQ(edit->checkError(), QStringLiteral("HTTP 401: denied"));
  EXPECT_EQ(edit->checkSuccess(), QString());
}

// Saving takes the old entry out and appends the new one, so a, b, c becomes b, c, a. The id stays
// a although the name is now A2; bots refer to providers by id.
TEST_F(ProvidersHolderTest, AnEditedProviderMovesToTheEnd) {
  runTask(saveProviders({withId("a"), withId("b"), withId("c")}, secrets));
  auto edit = editor(withId("a"));
  edit->setName(QStringLiteral("A2"));
  ASSERT_TRUE(runTask(edit->save()));
  QStringList order;
  for (const ModelProvider &provider : runTask(loadProviders(secrets)))
    order.append(provider.id + u'=' + provider.name);
  EXPECT_EQ(order, (QStringList{QStringLiteral("b=b"), QStringLiteral("c=c"), QStringLiteral("a=A2")}));
}

TEST_F(ProvidersHolderTest, DeletingNamesTheBotsThatUseItAndNoKeepsIt) {
  runTask(saveProviders({withId("zai"), withId("other")}, secrets));
  // Two bot configs that name zai, written before the question is asked, since the question lists
  // the folders of such bots.
  for (const char *folder : {"local-one", "local-two"}) {
    const QString path = agentsDir() + u'/' + QString::fromLatin1(folder) + QStringLiteral("/config.json");
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"server":"local","provider":"zai"})");
  }
  ProvidersSection section(secrets, feedback, &dialogs, limits);
  QVariant answer;
  // Captures answer by reference: the invalid QVariant it starts with counts as no, and setting it
  // to true later makes the same handler say yes.
  dialogs.onOpen = [&](const test::FakeDialogSeam::Opened &) -> std::optional<std::optional<QVariant>> {
    return std::optional<QVariant>(answer);
  };
  // A copy, because the section's own list changes once the deletion goes through.
  const ModelProvider zai = section.providers().at(0);
  EXPECT_FALSE(runTask(section.confirmDeleteProvider(zai)));
  EXPECT_EQ(
      dialogs.opened().back().request.properties.value(QStringLiteral("question")).toString(),
      QStringLiteral("Удалить провайдера zai?\n\nНа него ссылаются боты: local-one, local-two. Прогоны будут "
                     "падать с ошибкой «провайдер не найден», пока им не выберут другого."));
  EXPECT_EQ(section.providers().size(), 2);
  answer = true;
  EXPECT_TRUE(runTask(section.confirmDeleteProvider(zai)));
  ASSERT_EQ(section.providers().size(), 1);
  EXPECT_EQ(section.providers()[0].id, QStringLiteral("other"));
  // With no bots the question is the first sentence alone, without the warning.
  EXPECT_EQ(deleteProviderQuestion(withId("other"), {}), QStringLiteral("Удалить провайдера other?"));
}

} // namespace
} // namespace ostrel
