/*
 * Drives the picker without any QML, over a fake HTTP service and a provider file in a test home.
 * Its output is read in two ways: the choices it emits gather in reports, and its form, labels and
 * texts are asked for directly. Picks and edits report before the call returns, while the first
 * report and fetched lists need the event loop, so only those are awaited. A fetched list also
 * ends up in the provider file, which two tests read back to see what was stored and when.
 */
#include "app/page/bots/provider_model_picker.h"

#include "agent/temp_home.h"
#include "app/support/scoped_language.h"
#include "fake_service/fake_service.h"
#include "platform/secret_store.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::runTask;

class ProviderModelPickerTest : public ::testing::Test {
protected:
  // The name is derived from the id, so provider p shows as “Prov p” in the conflict texts. An
  // empty baseURL gives a provider whose models can't be fetched, and cached stands for the list
  // an earlier fetch left behind.
  ModelProvider provider(const char *id, const char *kind, QString baseURL, QStringList cached = {}) const {
    return ModelProvider{.id = QString::fromLatin1(id),
                         .name = QStringLiteral("Prov ") + QString::fromLatin1(id),
                         .kind = QString::fromLatin1(kind),
                         .baseURL = std::move(baseURL),
                         .apiKey = QStringLiteral("sk-1"),
                         .models = std::move(cached)};
  }
  QString served() const { return service.baseUrl() + QStringLiteral("/v1"); }

  // A picker over `providers`, saved to the file first, that records its reports.
  std::unique_ptr<ProviderModelPicker> picker(const QList<ModelProvider> &providers, const QString &runner,
                                              const QString &providerId = {}, const QString &model = {},
                                              const QStringList &runnerModels = {}) {
    // The picker is handed the same list below, but a fetch writes its result to the file, so the
    // providers have to be there too.
    runTask(saveProviders(providers, secrets));
    auto made = std::make_unique<ProviderModelPicker>(secrets, limits);
    made->setProviders(providers);
    made->setRunner(runner);
    made->setRunnerModels(runnerModels);
    made->setInitial(providerId, model);
    // Connected before start(), so the first report can't be missed. The lambda writes to the
    // fixture, which outlives the picker each test holds as a local.
    QObject::connect(made.get(), &ProviderModelPicker::choiceChanged,
                     [this](const ProviderModelChoice &choice) { reports.append(choice); });
    made->start();
    return made;
  }
  void answerModels(const QByteArray &ids, std::chrono::milliseconds delay = 0ms) {
    // Drops the earlier answer first, so the new one replaces it instead of being added to it.
    service.unscript("GET", QStringLiteral("/v1/models"));
    service.script("GET", QStringLiteral("/v1/models"), {.body = ids, .delay = delay});
  }
  int modelRequests() const {
    int count = 0;
    // Adds a bool for each request: 1 when the path matches, 0 otherwise.
    for (const auto &request : service.requests())
      count += request.path == QStringLiteral("/v1/models");
    return count;
  }
  QStringList labels(const ProviderModelPicker &shown) const {
    QStringList list;
    for (const QVariant &item : shown.modelItems())
      list.append(item.toMap().value(QStringLiteral("label")).toString());
    return list;
  }

  test::TempHome home;
  // With true the expected texts are Russian; a nested Language with false switches them to
  // English for its scope.
  test::Language language{true};
  MemorySecretStore secrets;
  test::FakeService service;
  // Short enough that a service which never answers fails the fetch quickly, yet above the 200 ms
  // delay of the late answers below, which must still arrive in time.
  ProviderFetchLimits limits{.connect = 300ms, .head = 300ms, .body = 300ms};
  QList<ProviderModelChoice> reports;
};

// The provider has no base URL, so nothing is fetched and the form depends on the mismatch alone:
// claude with an openai-compatible provider, codex with an anthropic one.
TEST_F(ProviderModelPickerTest, AProtocolThatCannotServeTheRunnerIsARedLineAndInvalid) {
  const struct {
    const char *runner;
    const char *kind;
    QString ru;
    QString en;
  } cases[] = {
      {"claude", "openai-compatible",
       QStringLiteral("Провайдер «Prov p» несовместим с раннером claude: claude работает по протоколу "
                      "Anthropic — возьмите провайдера типа «anthropic» или уберите провайдера у бота"),
       QStringLiteral("Provider “Prov p” is incompatible with runner claude: claude speaks the Anthropic "
                      "protocol — pick a provider of type “anthropic” or remove the bot's provider")},
      {"codex", "anthropic",
       QStringLiteral("Провайдер «Prov p» несовместим с раннером codex: раннер codex понимает только "
                      "openai-совместимые провайдеры"),
       QStringLiteral("Provider “Prov p” is incompatible with runner codex: runner codex understands "
                      "only openai-compatible providers")}};
  for (const auto &c : cases) {
    // The pickers of both rounds report into the same list, so without this the second wait would
    // end at once on the first round's report.
    reports.clear();
    auto shown = picker({provider("p", c.kind, QString())}, QString::fromLatin1(c.runner),
                        QStringLiteral("p"), QStringLiteral("m"));
    ASSERT_TRUE(test::waitUntil([&] { return !reports.isEmpty(); }));
    EXPECT_EQ(shown->form(), QStringLiteral("conflict")) << c.runner;
    EXPECT_EQ(shown->conflictText(), c.ru);
    {
      // The whole line follows the screen's language, the reason included.
      const test::Language english(false);
      // Asks the same picker again, so the text has to be built for the current language when
      // read, not kept from the first call.
      EXPECT_EQ(shown->conflictText(), c.en);
    }
    // The conflict only marks the choice invalid. The provider and model stay in it, so nothing
    // the user saved is dropped.
    EXPECT_EQ(reports.last(), (ProviderModelChoice{QStringLiteral("p"), QStringLiteral("m"), false}));
  }
}

TEST_F(ProviderModelPickerTest, ReportsAfterTheFirstFrameAndAfterEachChange) {
  auto shown = picker({}, QStringLiteral("claude"), QString(), QStringLiteral(" sonnet "));
  // start() returns before anything is reported; the first report comes only once the event loop
  // runs in the wait below.
  EXPECT_TRUE(reports.isEmpty()) << "nothing before the first frame";
  ASSERT_TRUE(test::waitUntil([&] { return reports.size() == 1; }));
  // The surrounding spaces of “ sonnet ” are trimmed in the report.
  EXPECT_EQ(reports[0], (ProviderModelChoice{QString(), QStringLiteral("sonnet"), true}));
  EXPECT_EQ(shown->form(), QStringLiteral("runnerField"));
  EXPECT_EQ(shown->fieldLabel(), QStringLiteral("Модель (необязательно)"));
  shown->setModelText(QStringLiteral("opus"));
  // No wait here: an edit reports before setModelText returns.
  EXPECT_EQ(reports.size(), 2);
  EXPECT_EQ(reports.last().model, QStringLiteral("opus"));
}

TEST_F(ProviderModelPickerTest, WithoutABaseUrlNothingIsFetchedAndTheIdMustBeTyped) {
  auto shown = picker({provider("p", "openai-compatible", QString())}, QStringLiteral("codex"));
  shown->pickProvider(QStringLiteral("p"));
  EXPECT_EQ(shown->form(), QStringLiteral("providerField"));
  EXPECT_EQ(shown->fieldLabel(), QStringLiteral("id модели у провайдера"));
  // With a provider the model id is required, so the empty one is invalid, and so are the two
  // spaces typed next. Without a provider an empty model is valid, as the last check of this test
  // shows.
  EXPECT_FALSE(reports.last().valid);
  shown->setModelText(QStringLiteral("  "));
  EXPECT_FALSE(reports.last().valid);
  shown->setModelText(QStringLiteral(" glm-4 "));
  EXPECT_EQ(reports.last(), (ProviderModelChoice{QStringLiteral("p"), QStringLiteral("glm-4"), true}));
  // Gives a request that was only queued the chance to go out before they are counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(modelRequests(), 0);
  // Dropping the provider drops its model too: glm-4 means nothing to the runner's own client, so
  // the choice becomes empty and valid again.
  shown->pickProvider(QString());
  EXPECT_EQ(reports.last(), (ProviderModelChoice{QString(), QString(), true}));
}

TEST_F(ProviderModelPickerTest, AFailedFetchOffersTheCachedModelsAndAManualEntry) {
  // The request hangs until the picker's own 300 ms limit ends it, which is the failure this test
  // needs.
  service.script("GET", QStringLiteral("/v1/models"), {.neverAnswer = true});
  auto shown =
      picker({provider("p", "openai-compatible", served(), {QStringLiteral("a/1"), QStringLiteral("b/2")})},
             QStringLiteral("opencode"));
  shown->pickProvider(QStringLiteral("p"));
  // The cached models are not offered while the fetch runs; they appear only after it has failed.
  EXPECT_EQ(shown->form(), QStringLiteral("loading"));
  ASSERT_TRUE(test::waitUntil([&] { return !shown->loading(); }));
  EXPECT_TRUE(shown->fetchErrorText().startsWith(QStringLiteral("Список моделей не получен: ")));
  EXPECT_TRUE(shown->fetchErrorText().endsWith(QStringLiteral(". Можно ввести id модели вручную.")));
  EXPECT_EQ(shown->form(), QStringLiteral("providerList"));
  EXPECT_EQ(labels(*shown),
            (QStringList{QStringLiteral("a/1"), QStringLiteral("b/2"), QStringLiteral("Ввести вручную…")}));
  EXPECT_EQ(shown->modelItems().last().toMap().value(QStringLiteral("value")), kManualModelItem);
  shown->chooseModel(QStringLiteral("b/2"));
  // The manual entry is a list item with a special value. Choosing it opens the text field but
  // must not be reported as a model, so b/2, chosen just before, stays.
  shown->chooseModel(kManualModelItem);
  EXPECT_EQ(shown->form(), QStringLiteral("providerField"));
  EXPECT_EQ(reports.last(), (ProviderModelChoice{QStringLiteral("p"), QStringLiteral("b/2"), true}));
}

// The service sends y/2 before x/1 and the picker lists them sorted. The saved old/0 is in neither
// place, so it is put in front with “ (?)” at index 0 and remains a valid choice.
TEST_F(ProviderModelPickerTest, ASavedModelMissingFromTheFetchedListStaysSelectedWithAQuestionMark) {
  answerModels(R"({"data":[{"id":"y/2"},{"id":"x/1"}]})");
  auto shown = picker({provider("p", "openai-compatible", served())}, QStringLiteral("codex"),
                      QStringLiteral("p"), QStringLiteral("old/0"));
  ASSERT_TRUE(test::waitUntil([&] { return shown->providerModels().has_value() && !shown->loading(); }));
  EXPECT_EQ(labels(*shown), (QStringList{QStringLiteral("old/0 (?)"), QStringLiteral("x/1"),
                                         QStringLiteral("y/2"), QStringLiteral("Ввести вручную…")}));
  EXPECT_EQ(shown->modelIndex(), 0);
  EXPECT_EQ(reports.last(), (ProviderModelChoice{QStringLiteral("p"), QStringLiteral("old/0"), true}));
}

TEST_F(ProviderModelPickerTest, OpenCodeGetsItsDefaultModelAndKeepsItWhenTheRunnerChangesBack) {
  // The default model stands last in the runner's own list. With the “по умолчанию” row in front
  // of the two models it lands at index 2, which is checked below.
  const QStringList own{QStringLiteral("anthropic/x"), kDefaultOpenCodeModel};
  auto shown = picker({}, QStringLiteral("claude"), QString(), QString(), own);
  ASSERT_TRUE(test::waitUntil([&] { return !reports.isEmpty(); }));
  shown->setRunner(QStringLiteral("opencode"));
  EXPECT_EQ(reports.last().model, kDefaultOpenCodeModel);
  EXPECT_EQ(shown->form(), QStringLiteral("runnerList"));
  EXPECT_EQ(labels(*shown), (QStringList{QStringLiteral("по умолчанию (клиент раннера)"),
                                         QStringLiteral("anthropic/x"), kDefaultOpenCodeModel}));
  EXPECT_EQ(shown->modelIndex(), 2);
  // claude has a free text field instead of a list, and the model set for opencode is carried over
  // into it rather than cleared.
  shown->setRunner(QStringLiteral("claude"));
  EXPECT_EQ(shown->form(), QStringLiteral("runnerField"));
  EXPECT_EQ(reports.last().model, kDefaultOpenCodeModel);
}

TEST_F(ProviderModelPickerTest, AFetchStoresOnlyItsProvidersModelsInTheFileAsItStandsNow) {
  // The 200 ms delay leaves room for the other save below to finish before the list arrives.
  answerModels(R"({"data":[{"id":"m/1"}]})", 200ms);
  const ModelProvider a = provider("a", "openai-compatible", served());
  const ModelProvider other =
      provider("o", "anthropic", QStringLiteral("http://127.0.0.1:9"), {QStringLiteral("keep")});
  auto shown = picker({a, other}, QStringLiteral("codex"), QStringLiteral("a"));
  // Another screen adds a provider while the list is on its way.
  const ModelProvider added = provider("new", "openai-compatible", QStringLiteral("http://127.0.0.1:9"));
  // The picker still holds the two providers it was given. Were it to write that list back after
  // the fetch, the new provider would vanish from the file.
  runTask(saveProviders({a, other, added}, secrets));
  ASSERT_TRUE(test::waitUntil([&] { return shown->providerModels() == QStringList{QStringLiteral("m/1")}; }));
  // The list may show before the file is written, so the file is awaited on its own. value(0)
  // yields an empty provider when there is none, which keeps the condition false instead of
  // reading out of range.
  ASSERT_TRUE(test::waitUntil([&] { return loadProvidersSync().value(0).models.size() == 1; }));

  const QList<ModelProvider> stored = runTask(loadProviders(secrets));
  ASSERT_EQ(stored.size(), 3);
  EXPECT_EQ(stored[0].models, QStringList{QStringLiteral("m/1")});
  // Compares the whole provider, so its cached “keep” and its key must have survived the write as
  // well.
  EXPECT_EQ(stored[1], other);
  EXPECT_EQ(stored[2].id, QStringLiteral("new"));
}

TEST_F(ProviderModelPickerTest, ALateListOfTheProviderChosenBeforeShowsNothing) {
  answerModels(R"({"data":[{"id":"late/1"}]})", 200ms);
  auto shown =
      picker({provider("a", "openai-compatible", served()), provider("b", "openai-compatible", QString())},
             QStringLiteral("codex"));
  ASSERT_TRUE(test::waitUntil([&] { return !reports.isEmpty(); }));
  shown->pickProvider(QStringLiteral("a"));
  shown->pickProvider(QStringLiteral("b"));
  // Taken after the second pick, so any report counted later could only come from the late answer.
  const qsizetype reported = reports.size();
  // The list of a reaching the file proves that its answer has come. Without this wait the checks
  // below would pass simply because it was still on its way. The list is stored for a though b is
  // chosen now.
  ASSERT_TRUE(test::waitUntil([&] { return loadProvidersSync().value(0).models.size() == 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(shown->form(), QStringLiteral("providerField"));
  EXPECT_FALSE(shown->providerModels());
  EXPECT_FALSE(shown->loading());
  EXPECT_EQ(reports.size(), reported);
}

} // namespace
} // namespace ostrel
