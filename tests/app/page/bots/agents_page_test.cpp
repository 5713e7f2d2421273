/*
 * Drives the bots page in a real QML window with mouse and key events, and checks what the page
 * shows and what it sends on. The fixture feeds the page from a local-mode account in temporary
 * directories, a fake HTTP service and an in-memory secret store whose writes can be held back. A
 * test seeds bots, devices or providers first, then calls openPage(), which returns once the
 * holder has loaded. After that it finds items by object name, clicks them, and waits for the
 * result, since saves and fetches finish later. The model picker test is the exception: it loads
 * the picker field in a view of its own.
 */
#include "agent/temp_home.h"
#include "app/agent_host/agent_service.h"
#include "app/agent_host/device_hub.h"
#include "app/kit/save_button_holder.h"
#include "app/local/local_mode.h"
#include "app/page/bots/agents_holder.h"
#include "app/page/bots/provider_model_picker.h"
#include "app/page/bots/providers_holder.h"
#include "app/support/qml_view.h"
#include "app/support/recording_feedback.h"
#include "fake_service/fake_service.h"
#include "platform/host_tools.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "shared/local_ostrel.h"
#include "shared/ostrel.h"
#include "shared/replica/ops.h"
#include "shared/replica/ulid.h"
#include "shared/sync/sync_test_support.h"
#include "support/gate.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

// Both bootstrap steps in SetUp() must get the same address.
const QString kEmail = QStringLiteral("owner@example.org");

// The system keychain, slow as a real one can be: while held, each write waits until the test
// opens the gate, and then fails when told to.
class SlowSecretStore final : public SecretStore {
public:
  // Reads pass straight through even while writes are held, so a dialog can open and the list can
  // be read with a save still pending.
  QCoro::Task<std::optional<QString>> read(QString key) override { return m_values.read(std::move(key)); }
  // The wait comes before the inner store is touched, so until release() the old value stays
  // readable, and whether the write fails is settled only after the wait.
  QCoro::Task<> write(QString key, QString value) override {
    co_await held();
    co_await m_values.write(std::move(key), std::move(value));
  }
  QCoro::Task<> remove(QString key) override {
    co_await held();
    co_await m_values.remove(std::move(key));
  }

  // Holds every write and removal from now on.
  void hold() { m_held = true; }
  // Lets the waiting ones go on, failing when `fail`.
  void release(bool fail) {
    // The order matters: opening the gate may resume a waiting write at once, so the hold must be
    // off and the outcome set by then. The outcome also stays in force for later writes, until the
    // next release() sets it again.
    m_held = false;
    m_values.setFailing(fail);
    m_gate.open();
  }
  // Writes and removals suspended right now. A test polls this to learn that a save has really
  // reached the store.
  int waiting() const { return m_waiting; }

private:
  QCoro::Task<> held() {
    if (!m_held)
      co_return;
    ++m_waiting;
    // Waits for the next emission of the signal; one that came earlier is not noticed. So
    // release() should follow only after waiting() has risen above zero.
    co_await qCoro(&m_gate, &Gate::opened);
    --m_waiting;
  }

  MemorySecretStore m_values;
  Gate m_gate;
  bool m_held = false;
  int m_waiting = 0;
};

class AgentsPageTest : public ::testing::Test {
protected:
  // The look is fixed to Russian and light because the tests compare Russian texts. The device id
  // has to exist before hostedBots() assigns a bot to this machine.
  void SetUp() override {
    setRu(true);
    setDark(false);
    runTask(localMode.openForBootstrap(kEmail));
    runTask(localMode.completeBootstrap(kEmail));
    localMode.ensureDeviceId();
  }
  // The page goes first because its holder works on the service. Stopping the service then ends
  // the bots that a test has started and left running.
  void TearDown() override {
    closePage();
    runTask(service.stopAll(QStringLiteral("конец теста")));
  }

  // Builds the page from the fixture's parts. Data should be seeded before this call, so that the
  // wait at its end covers it. Calling it again replaces the page, but the recorded wizards and
  // details are kept.
  void openPage() {
    closePage();
    holder = new AgentsHolder(AgentsParts{
        .localMode = localMode,
        .api = [this]() -> OstrelApi & { return *localMode.api(); },
        .rest = rest,
        .baseUrl = [this] { return fake.baseUrl(); },
        .agentService = service,
        .macBots = [] { return localMacBots(); },
        .feedback = feedback,
        .hooks = {.openSetupWizard = [this](AgentsHolder &) { ++wizards; },
                  .openBotDetails =
                      [this](AgentsHolder &, const AgentView &agent, const std::optional<MacBot> &config) {
                        // The two lists grow together, so one index describes one opening: which
                        // bot it was, and whether a configuration of this machine came with it.
                        detailsOf.append(agent.user.id);
                        detailsConfigured.append(config.has_value());
                      }},
        .nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); },
        .refetchDelay = 50ms,
    });
    // It gets the slow store, so a test can hold the saves made in its dialogs, and the short
    // limits, so a fetch without an answer ends soon.
    section = new ProvidersSection(secrets, feedback, nullptr, limits);
    // The page owns both, as it owns those it makes itself: their dialogs open over it.
    QQmlEngine::setObjectOwnership(holder, QQmlEngine::JavaScriptOwnership);
    QQmlEngine::setObjectOwnership(section, QQmlEngine::JavaScriptOwnership);
    view = std::make_unique<QmlView>();
    const QVariantMap properties{{QStringLiteral("holder"), QVariant::fromValue(holder)},
                                 {QStringLiteral("providersSection"), QVariant::fromValue(section)},
                                 {QStringLiteral("width"), 640},
                                 {QStringLiteral("height"), 760}};
    ASSERT_TRUE(view->loadFile(QStringLiteral("page/bots/qml/AgentsPage.qml"), properties));
    view->resize(640, 760);
    // Possible only after loading, when the root item exists. As children of the page both are
    // deleted with it and are not garbage-collected before, and dialog() can find what hangs under
    // them by searching from the root item.
    holder->setParent(view->item());
    section->setParent(view->item());
    ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
  }
  // Destroying the view destroys the page and with it the holder and the section, so the raw
  // pointers are only cleared; deleting them here would free them twice. It does nothing harmful
  // when no page is open.
  void closePage() {
    view.reset();
    holder = nullptr;
    section = nullptr;
  }
  // Presses the window at the item's centre, not the item itself: one of 40 by 20 at (100, 200) is
  // pressed at (120, 210), and whatever lies on top there gets the click. The item must therefore
  // be scrolled into view and laid out.
  void click(QQuickItem *item) {
    // A missing item is recorded as a failure and ends only this helper; the calling test carries
    // on.
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }
  // The opened dialog of that name. The dialog seam makes each one a child of the holder that
  // asked for it, which the page owns, and the page is no child of the window here.
  QObject *dialog(const QString &name) const {
    // Several popups can bear one name, so the open one is picked. "opened" is true only when no
    // enter or exit transition runs: waiting for a dialog waits for its animation too, while a
    // closing one counts as gone from the start of its exit.
    QList<QObject *> found = view->item()->findChildren<QObject *>(name);
    for (QObject *popup : found)
      if (popup->inherits("QQuickPopup") && popup->property("opened").toBool())
        return popup;
    return nullptr;
  }
  // A null item gives an empty rectangle at the origin: its top is 0 and it intersects nothing.
  static QRectF sceneRect(const QQuickItem *item) {
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
  }
  // The list at its end, where the daemons' section is.
  void scrollToEnd() {
    auto *list = view->find<QQuickItem>(QStringLiteral("agentsList"));
    // Content of 1000 in a list 600 high is moved to 400; content of 500 fits and stays at 0,
    // which is why the value is clamped.
    list->setProperty("contentY", std::max(0.0, list->property("contentHeight").toReal() - list->height()));
    // The rows are laid out anew for the new position, and a click aimed before that would use old
    // coordinates.
    QQuickTest::qWaitForPolish(view->window());
  }
  // Counts visible items only, because the page may keep hidden ones under the same name.
  qsizetype shownCount(const QString &name) const {
    qsizetype count = 0;
    for (QQuickItem *item : view->findAll(name))
      count += item->isVisible();
    return count;
  }
  // The first visible item of that name in the order findAll() gives, or null, which the tests
  // read as "not on the screen". Since pending deletions run here, a pointer from an earlier call
  // may no longer be valid: look the item up again instead of keeping it.
  QQuickItem *shown(const QString &name) const {
    // Delegates of the list's earlier states go from the event loop, which these steps do not
    // reach between two clicks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QQuickItem *item : view->findAll(name))
      if (item->isVisible())
        return item;
    return nullptr;
  }
  // Every look of the screen as it stands.
  void screenshots(const QString &name) {
    // Puts the look back at the end of the call. Tests go on to compare Russian texts after taking
    // pictures, and the last round of the loop leaves English and dark set.
    LookRestorer restore;
    for (const bool ru : {true, false})
      for (const bool dark : {false, true}) {
        setRu(ru);
        setDark(dark);
        // Four pictures for each name: "bots_empty" becomes bots_empty_ru_light,
        // bots_empty_ru_dark, bots_empty_en_light and bots_empty_en_dark.
        view->screenshot(name + (ru ? QStringLiteral("_ru") : QStringLiteral("_en")) +
                         (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
      }
  }

  // A device of the account that another machine published.
  void remoteDevice(const char *id, const char *platform, qint64 ageMs, std::optional<int> battery,
                    bool caffeine) {
    DeviceRow row;
    row.id = QString::fromLatin1(id);
    row.platform = QString::fromLatin1(platform);
    row.name = QStringLiteral("MacBook Анны");
    row.battery = battery;
    row.caffeine = caffeine;
    // The age is set by backdating the row's version: 20'000 puts it twenty seconds into the past,
    // 240'000 four minutes. The device's own id is the stamp's origin, not this machine's.
    row.setVersion(HlcStamp{QDateTime::currentMSecsSinceEpoch() - ageMs, 0}, QString::fromLatin1(id));
    std::vector<Op> ops{
        OpFromRow::toOp(row, QString::fromLatin1(OpType::setDevice), localMode.api()->actorId(), newUlid())};
    // Goes in by the path for remote operations, under a fresh id, so the row arrives as a change
    // from elsewhere rather than an edit made here.
    localMode.replica()->applyRemote(std::move(ops));
  }
  // Creates a bot and gives its id. Without a host the assignment is skipped altogether, which
  // makes the bot of the "no host" group.
  QString bot(const QString &name, const std::optional<QString> &host) {
    const QString id = runTask(localMode.api()->createAgent(name)).agent.id;
    if (host)
      localMode.api()->setMemberHost(id, *host);
    return id;
  }
  // Writes the configuration that makes a bot this machine's own, in a directory named after the
  // last ten characters of its member id, and adds the path to the list the agent service asks
  // for.
  void localConfig(const QString &memberId) {
    const QString path = home.path() + QStringLiteral("/.ostrel/agents/local-") + memberId.right(10) +
                         QStringLiteral("/config.json");
    configs.append(path);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The id is pasted between the quotes as it is, without JSON escaping, so it must hold no
    // quote or backslash. The result ends in "memberId":"<id>"}.
    file.write(QByteArray(R"({"server":"local","runner":"claude","memberId":")") + memberId.toUtf8() +
               R"("})");
  }

  // Five bots in every kind of group: this machine's (configured here), a Mac awake and online, a
  // Mac asleep and offline, a VM and none; and one provider. Gives this machine's bot.
  QString hostedBots() {
    const QString own = bot(QStringLiteral("Локальный помощник"), localMode.deviceId());
    bot(QStringLiteral("Ревьюер"), QStringLiteral("mac-on"));
    bot(QStringLiteral("Сборщик"), QStringLiteral("mac-off"));
    bot(QStringLiteral("Круглосуточный"), QStringLiteral("agent-vm1"));
    bot(QStringLiteral("Без хоста"), std::nullopt);
    remoteDevice("mac-on", "mac", 20'000, 18, true);
    remoteDevice("mac-off", "mac", 240'000, 90, false);
    // Only this bot gets a configuration, so only its details should open with one, and it is the
    // one "Start bots" has to run.
    localConfig(own);
    runTask(saveProviders({ModelProvider{.id = QStringLiteral("zai"),
                                         .name = QStringLiteral("Z.AI GLM (Claude)"),
                                         .kind = QStringLiteral("anthropic"),
                                         .baseURL = QStringLiteral("https://api.z.ai/api/anthropic"),
                                         .models = {QStringLiteral("glm-5"), QStringLiteral("glm-4.6")}}},
                          secrets));
    return own;
  }

  // Members are built in this order and destroyed in reverse, and later ones use earlier ones.
  // Being first, the restorer puts the look back after everything else has gone.
  LookRestorer look;
  TempHome home;
  QTemporaryDir support;
  MemoryPreferences preferences;
  LocalMode localMode{preferences, support.path()};
  FakeHostTools tools;
  // Asks local mode for its API at each use instead of keeping a pointer taken while the fixture
  // is still being built, before SetUp() has run the bootstrap.
  DeviceHub hub{[this] { return localMode.api(); }, tools};
  FakeService fake;
  // The address is read right here in the constructor, so the fake service has to be declared
  // above it.
  Ostrel rest{fake.baseUrl(), std::make_shared<FixedTokenProvider>(),
              [] { return std::optional<QString>(); }};
  AgentService service{
      AgentServiceParts{.localMode = localMode,
                        .deviceHub = hub,
                        .appLog = [](QString) {},
                        .attachmentStore = [] { return static_cast<AttachmentStore *>(nullptr); },
                        .rest = rest,
                        .configPaths = [this] { return configs; }}};
  SlowSecretStore secrets;
  // Half a second for each stage keeps the picker's failing fetch from slowing the run.
  ProviderFetchLimits limits{.connect = 500ms, .head = 500ms, .body = 500ms};
  RecordingFeedback feedback;
  // This machine's bots, the ones "Start bots" starts.
  QStringList configs;
  int wizards = 0;
  QStringList detailsOf;
  QList<bool> detailsConfigured;
  AgentsHolder *holder = nullptr;
  ProvidersSection *section = nullptr;
  // Declared last, so it would also be the first to go if TearDown() had not closed it already.
  std::unique_ptr<QmlView> view;
};

TEST_F(AgentsPageTest, WithoutBotsTheBannerProvidersAndVmButtonShow) {
  openPage();
  EXPECT_TRUE(shown(QStringLiteral("setupBanner")));
  EXPECT_TRUE(shown(QStringLiteral("noProviders")));
  EXPECT_TRUE(shown(QStringLiteral("vmBot")));
  EXPECT_FALSE(shown(QStringLiteral("hostGroups")));
  EXPECT_FALSE(shown(QStringLiteral("daemons")));
  screenshots(QStringLiteral("bots_empty"));

  // The banner's button and the "+" open the setup wizard.
  click(shown(QStringLiteral("setupBot")));
  // Both buttons go through the same hook, so two clicks must add up to two.
  click(shown(QStringLiteral("addBot")));
  EXPECT_EQ(wizards, 2);
}

TEST_F(AgentsPageTest, HostGroupsShowPresenceCoffeeAndTheDaemonsSection) {
  // Seeded before the page opens, so the loaded state awaited in openPage() already includes the
  // bots.
  hostedBots();
  openPage();
  EXPECT_TRUE(shown(QStringLiteral("hostGroups")));
  EXPECT_FALSE(shown(QStringLiteral("setupBanner")));
  EXPECT_TRUE(shown(QStringLiteral("daemons")));
  EXPECT_TRUE(shown(QStringLiteral("startBots")));
  // This host's channel cannot tell whether the app starts at login: no switch.
  EXPECT_FALSE(shown(QStringLiteral("loginItemToggle")));
  // One header for each of the five places in hostedBots(): this machine, the two Macs, the VM and
  // no host. Coffee buttons belong to the two published Macs alone, hence two.
  EXPECT_EQ(shownCount(QStringLiteral("hostHeader")), 5);
  EXPECT_EQ(shownCount(QStringLiteral("coffeeButton")), 2);
  // The "+" floats below the list: it covers none of the rows' buttons.
  EXPECT_FALSE(
      sceneRect(shown(QStringLiteral("addBot"))).intersects(sceneRect(shown(QStringLiteral("agentsList")))));
  screenshots(QStringLiteral("bots_hosts_daemons_off"));
}

TEST_F(AgentsPageTest, TheListsTapsSendCoffeeOpenDetailsAndStartTheBots) {
  const QString own = hostedBots();
  openPage();
  // The coffee switch of the sleeping Mac, the first of the two, writes one command for it.
  click(shown(QStringLiteral("coffeeButton")));
  const std::vector<DeviceCmdRow> sent =
      localMode.replica()->deviceCmdsFor(QStringLiteral("mac-off"), QString());
  // Exactly one command for one click. This Mac was published with caffeine off, so the switch
  // asks for on, and the other Mac's empty list shows that the click reached one row only.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front().kind, QStringLiteral("caffeine_on"));
  EXPECT_TRUE(localMode.replica()->deviceCmdsFor(QStringLiteral("mac-on"), QString()).empty());

  // A tile opens its bot's details, with this machine's configuration when it has one.
  click(shown(QStringLiteral("agentTile")));
  ASSERT_EQ(detailsOf.size(), 1);
  // Does not depend on which tile comes first: the flag must be true for this machine's bot and
  // false for another one.
  EXPECT_EQ(detailsConfigured, QList<bool>{detailsOf.front() == own});

  // "Start bots", at the list's end, runs this machine's bot: the dot turns green and the
  // button goes. While the bots start it shows its spinner, and a second press meets it.
  scrollToEnd();
  // This pointer is kept across both clicks on purpose: a new lookup in between could find the
  // button gone.
  QQuickItem *start = shown(QStringLiteral("startBots"));
  auto *progress = start->property("holder").value<SaveButtonHolder *>();
  ASSERT_NE(progress, nullptr);
  QList<bool> saving;
  // Connected before the first click, so the change to true is not missed.
  QObject::connect(progress, &SaveButtonHolder::savingChanged, [&] { saving << progress->saving(); });
  click(start);
  click(start);
  ASSERT_TRUE(waitUntil([&] { return holder->running() && !shown(QStringLiteral("startBots")); }));
  // One run gives true and then false, and one notice. Had the second press started another run,
  // there would be a further pair or a second notice.
  EXPECT_EQ(saving, (QList<bool>{true, false}));
  EXPECT_EQ(feedback.shown.count(QStringLiteral("notice Демоны запущены")), 1)
      << feedback.shown.join(u'\n').toStdString();
  // The list's content changes when the button goes, so its end has to be found again before the
  // picture.
  scrollToEnd();
  screenshots(QStringLiteral("bots_hosts_daemons_on"));
}

TEST_F(AgentsPageTest, AProviderAddedFromATemplateAppearsInTheList) {
  QByteArray ids;
  // Builds twelve models, m/0 to m/11, with a comma before each but the first. The same 12 must
  // come back in the check's message and in the cached count.
  for (int i = 0; i < 12; ++i)
    ids += (i ? "," : "") + QByteArray(R"({"id":"m/)") + QByteArray::number(i) + "\"}";
  // Answers at the path that results from the base URL typed below, which ends in /v1, with
  // /models added.
  fake.script("GET", QStringLiteral("/v1/models"), {.body = R"({"data":[)" + ids + "]}"});
  openPage();
  click(shown(QStringLiteral("addProvider")));
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("providerEditDialog")) != nullptr; }));
  auto *values = section->findChild<ProviderEditHolder *>();
  ASSERT_TRUE(values);
  screenshots(QStringLiteral("bots_provider_empty"));

  // The template drop-down fills the fields; the base URL is typed over.
  click(shown(QStringLiteral("providerPreset")));
  // The entries appear only after the drop-down has opened, so the click on one has to wait for
  // it.
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("providerPreset_2")) != nullptr; }));
  click(shown(QStringLiteral("providerPreset_2")));
  ASSERT_TRUE(waitUntil([&] { return values->name() == QStringLiteral("LM Studio (локально)"); }));
  click(shown(QStringLiteral("providerBaseUrl")));
  // Selects the address the template filled in, so that typing replaces it instead of adding to
  // it.
  QTest::keyClick(view->window(), Qt::Key_A, Qt::ControlModifier);
  typeText(view->window(), fake.baseUrl() + QStringLiteral("/v1"));
  EXPECT_EQ(values->property("baseURL").toString(), fake.baseUrl() + QStringLiteral("/v1"));
  screenshots(QStringLiteral("bots_provider_new"));

  click(shown(QStringLiteral("providerCheck")));
  ASSERT_TRUE(waitUntil([&] { return !values->checkSuccess().isEmpty(); }));
  EXPECT_EQ(values->checkSuccess(), QStringLiteral("Моделей: 12 — ключ работает"));
  screenshots(QStringLiteral("bots_provider_checked"));

  click(shown(QStringLiteral("providerSave")));
  // The row's id comes from the chosen template. The row and the closing of the dialog are awaited
  // separately, so the test does not rely on which happens first.
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("providerRow_lm-studio")) != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("providerEditDialog")) == nullptr; }));
  ASSERT_TRUE(shown(QStringLiteral("providerCached_lm-studio")));
  EXPECT_EQ(shown(QStringLiteral("providerCached_lm-studio"))->property("text").toString(),
            QStringLiteral("моделей в кэше: 12"));
  screenshots(QStringLiteral("bots_providers"));

  // Its edit button opens it again, under the edit title.
  click(shown(QStringLiteral("editProvider_lm-studio")));
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("providerEditDialog")) != nullptr; }));
  screenshots(QStringLiteral("bots_provider_edit"));
  // Leaves without saving, so the provider is still there for the deletion below.
  QTest::keyClick(view->window(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("providerEditDialog")) == nullptr; }));

  // Its delete button asks first.
  click(shown(QStringLiteral("deleteProvider_lm-studio")));
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("providerDeleteDialog")) != nullptr; }));
  screenshots(QStringLiteral("bots_provider_delete"));
  click(shown(QStringLiteral("providerDeleteYes")));
  ASSERT_TRUE(waitUntil([&] { return !shown(QStringLiteral("providerRow_lm-studio")); }));
  // It was the only provider, so the empty state must return.
  EXPECT_TRUE(shown(QStringLiteral("noProviders")));
}

// An edited provider's new address shows in the list at once, and the provider moves to its end.
TEST_F(AgentsPageTest, AnEditedProviderShowsItsNewValuesAtTheEndOfTheList) {
  const auto provider = [](const char *id, const char *baseUrl) {
    return ModelProvider{.id = QString::fromLatin1(id),
                         .name = QString::fromLatin1(id).toUpper(),
                         .kind = QStringLiteral("openai-compatible"),
                         .baseURL = QString::fromLatin1(baseUrl)};
  };
  runTask(saveProviders(
      {provider("first", "http://127.0.0.1:1234/v1"), provider("second", "https://api.example.org/v1")},
      secrets));
  openPage();
  // Looks the row up at each call, because a save can replace the rows and move them.
  const auto rowTop = [&](const char *id) {
    return sceneRect(shown(QStringLiteral("providerRow_") + QString::fromLatin1(id))).top();
  };
  // Fixes the starting order, so the opposite order at the end proves a move.
  ASSERT_LT(rowTop("first"), rowTop("second"));

  click(shown(QStringLiteral("editProvider_first")));
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("providerEditDialog")) != nullptr; }));
  click(shown(QStringLiteral("providerBaseUrl")));
  QTest::keyClick(view->window(), Qt::Key_A, Qt::ControlModifier);
  typeText(view->window(), QStringLiteral("http://127.0.0.1:8080/v1"));
  click(shown(QStringLiteral("providerSave")));
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("providerEditDialog")) == nullptr; }));
  // The dialog may close before the list has been refreshed, so both a missing row and the old
  // address just mean waiting on.
  EXPECT_TRUE(waitUntil([&] {
    QQuickItem *url = shown(QStringLiteral("providerBaseUrl_first"));
    return url && url->property("text").toString() == QStringLiteral("http://127.0.0.1:8080/v1");
  }));
  EXPECT_GT(rowTop("first"), rowTop("second"));
  EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(u'\n').toStdString();
  screenshots(QStringLiteral("bots_provider_edited"));
}

// A save the keychain holds up goes on after its dialog has been closed: once it lands the list
// shows it, and once it fails its alert shows.
TEST_F(AgentsPageTest, AnEditSavedAfterItsDialogWentStillShowsInTheList) {
  // Has to run before hold(): a held store would keep this task waiting for a release that never
  // comes.
  runTask(saveProviders({ModelProvider{.id = QStringLiteral("first"),
                                       .name = QStringLiteral("First"),
                                       .kind = QStringLiteral("openai-compatible"),
                                       .baseURL = QStringLiteral("http://127.0.0.1:1234/v1"),
                                       .apiKey = QStringLiteral("sk-first")},
                         ModelProvider{.id = QStringLiteral("second"),
                                       .name = QStringLiteral("Second"),
                                       .kind = QStringLiteral("openai-compatible"),
                                       .baseURL = QStringLiteral("https://api.example.org/v1"),
                                       .apiKey = QStringLiteral("sk-second")}},
                        secrets));
  openPage();
  // A row that is not on the screen gives an empty text, which equals none of the addresses below,
  // so the waits simply go on.
  const auto baseUrl = [&](const QString &id) {
    QQuickItem *url = shown(QStringLiteral("providerBaseUrl_") + id);
    return url ? url->property("text").toString() : QString();
  };
  const auto rowTop = [&](const QString &id) {
    return sceneRect(shown(QStringLiteral("providerRow_") + id)).top();
  };
  // The cases share one page and build on each other. The first moves "first" below "second", the
  // second then moves "second" below "first", so each successful save edits the upper row and its
  // move can be seen. The failing case must stay last: its alert remains in the feedback, which
  // the others expect to be empty.
  const struct {
    const char *id;
    const char *url;
    // How the dialog goes while its save waits.
    const char *closedBy;
    bool fails;
  } cases[] = {{"first", "http://127.0.0.1:8080/v1", "cancel", false},
               {"second", "https://api.example.org/v2", "escape", false},
               {"first", "http://127.0.0.1:9090/v1", "outside", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.closedBy);
    const QString id = QString::fromLatin1(c.id);
    const QString other = id == QStringLiteral("first") ? QStringLiteral("second") : QStringLiteral("first");
    // Taken before the edit, as the value the row must still show while the save waits and after
    // it fails.
    const QString before = baseUrl(id);
    secrets.hold();
    // The last case's save moved its row: the click goes where the row is laid out now.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(view->window()));
    click(shown(QStringLiteral("editProvider_") + id));
    ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("providerEditDialog")) != nullptr; }));
    click(shown(QStringLiteral("providerBaseUrl")));
    QTest::keyClick(view->window(), Qt::Key_A, Qt::ControlModifier);
    typeText(view->window(), QString::fromLatin1(c.url));
    click(shown(QStringLiteral("providerSave")));
    // The dialog may be closed only once the save hangs in the store; otherwise the case would not
    // test a save that outlives its dialog, and the release could come too early to resume it.
    ASSERT_TRUE(waitUntil([&] { return secrets.waiting() > 0; }));

    // Compared as a string_view, by its characters; a plain comparison of the two pointers would
    // tell nothing. The remaining case clicks near the window's corner, outside the dialog.
    if (c.closedBy == std::string_view("cancel"))
      click(shown(QStringLiteral("providerCancel")));
    else if (c.closedBy == std::string_view("escape"))
      QTest::keyClick(view->window(), Qt::Key_Escape);
    else
      QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("providerEditDialog")) == nullptr; }));
    EXPECT_EQ(baseUrl(id), before) << "nothing has landed yet";

    secrets.release(c.fails);
    if (c.fails) {
      ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
      EXPECT_TRUE(feedback.shown.front().startsWith(QStringLiteral("alert Не удалось!")))
          << feedback.shown.join(u'\n').toStdString();
      // A failed save must leave the list as it was, not show an address that was never stored.
      EXPECT_EQ(baseUrl(id), before);
    } else {
      EXPECT_TRUE(waitUntil([&] { return baseUrl(id) == QString::fromLatin1(c.url); }))
          << baseUrl(id).toStdString();
      EXPECT_GT(rowTop(id), rowTop(other));
      EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(u'\n').toStdString();
    }
  }
}

TEST_F(AgentsPageTest, TheVmDialogsShowTheNameAndThenTheConfiguration) {
  // Scripted before the dialogs open, as the configuration shown at the end needs a token from the
  // service.
  fake.script("POST", QStringLiteral("/api/sync-agent-token"), {.body = R"({"token":"sync-token-1"})"});
  openPage();
  click(shown(QStringLiteral("vmBot")));
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("vmBotDialog")) != nullptr; }));
  click(shown(QStringLiteral("vmBotName")));
  typeText(view->window(), QStringLiteral("Сервер"));
  screenshots(QStringLiteral("bots_vm_name"));
  click(shown(QStringLiteral("vmBotNext")));
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("vmConfigDialog")) != nullptr; }));
  // Looks for the quoted key only, not the token's value, so this proves that the text has a token
  // entry and no more.
  EXPECT_TRUE(shown(QStringLiteral("vmConfigText"))
                  ->property("text")
                  .toString()
                  .contains(QStringLiteral("\"token\"")));
  screenshots(QStringLiteral("bots_vm_config"));
  click(shown(QStringLiteral("vmConfigOk")));
  // The test starts without bots, so this can turn true only through the one made in these
  // dialogs.
  ASSERT_TRUE(waitUntil([&] { return holder->hasAgents(); }));
}

TEST_F(AgentsPageTest, EachFormOfTheModelPicker) {
  fake.script("GET", QStringLiteral("/v1/models"), {.body = R"({"data":[{"id":"glm-5"},{"id":"glm-4.6"}]})"});
  // Three situations for the picker: "zai" gets its models from the fake service, "gw" has no
  // address to ask, and "down" has an address where the fetch is expected to fail but keeps one
  // cached model.
  const QList<ModelProvider> providers{ModelProvider{.id = QStringLiteral("zai"),
                                                     .name = QStringLiteral("Z.AI"),
                                                     .kind = QStringLiteral("openai-compatible"),
                                                     .baseURL = fake.baseUrl() + QStringLiteral("/v1")},
                                       ModelProvider{.id = QStringLiteral("gw"),
                                                     .name = QStringLiteral("Шлюз"),
                                                     .kind = QStringLiteral("openai-compatible"),
                                                     .baseURL = QString()},
                                       ModelProvider{.id = QStringLiteral("down"),
                                                     .name = QStringLiteral("Лежит"),
                                                     .kind = QStringLiteral("openai-compatible"),
                                                     .baseURL = QStringLiteral("http://127.0.0.1:9/v1"),
                                                     .models = {QStringLiteral("cached/1")}}};
  runTask(saveProviders(providers, secrets));
  // Each row is a runner, a provider and a model, with the form they must lead to. The runner
  // counts as much as the provider: "zai" gives a conflict under claude and a list under codex,
  // where "old-model" is a choice the service does not offer.
  const struct {
    const char *name;
    const char *runner;
    const char *provider;
    const char *model;
    const char *form;
  } cases[] = {{"runner_field", "claude", "", "sonnet", "runnerField"},
               {"runner_list", "opencode", "", "", "runnerList"},
               {"conflict", "claude", "zai", "", "conflict"},
               {"provider_list", "codex", "zai", "old-model", "providerList"},
               {"provider_field", "codex", "gw", "", "providerField"},
               {"fetch_failed", "opencode", "down", "", "providerList"}};
  for (const auto &c : cases) {
    // A new picker for each case, so no state carries over. It is declared before the view and
    // therefore outlives it, which the QML that refers to it needs.
    auto picker = std::make_unique<ProviderModelPicker>(secrets, limits);
    picker->setProviders(providers);
    picker->setRunner(QString::fromLatin1(c.runner));
    picker->setRunnerModels({QStringLiteral("anthropic/claude-x"), kDefaultOpenCodeModel});
    picker->setInitial(QString::fromLatin1(c.provider), QString::fromLatin1(c.model));
    QmlView shownView;
    // The alias passes the picker from the initial properties on to the field inside, so it is set
    // from the start.
    ASSERT_TRUE(shownView.loadInline(R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App
Rectangle {
    property alias picker: field.picker
    width: 420
    height: 220
    color: OstrelThemeColors.theme.pageBackground
    ProviderModelPickerField { id: field; x: 16; y: 16; width: 388 }
}
)",
                                     {{QStringLiteral("picker"), QVariant::fromValue(picker.get())}}));
    // Waits for loading to end as well as for the form, so the pictures show the settled state and
    // not one from the middle of a fetch.
    ASSERT_TRUE(waitUntil([&] {
      return !picker->loading() && picker->form() == QString::fromLatin1(c.form);
    })) << c.name
        << ": " << picker->form().toStdString();
    // The loop is repeated here because screenshots() takes its pictures from the fixture's view,
    // which this test never opens. The look is restored after each case.
    LookRestorer restore;
    for (const bool ru : {true, false})
      for (const bool dark : {false, true}) {
        setRu(ru);
        setDark(dark);
        shownView.screenshot(QStringLiteral("bots_picker_") + QString::fromLatin1(c.name) +
                             (ru ? QStringLiteral("_ru") : QStringLiteral("_en")) +
                             (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
      }
  }
}

} // namespace
} // namespace ostrel
