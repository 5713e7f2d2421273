// The bot details page drawn over a holder of the test's own: with and without a local
// configuration, a nameless bot, and its rename and rules dialogs through the real dialog seam.

#include "app/kit/app_overlay.h"
#include "app/kit/dialog_seam.h"
#include "app/page/agent_details/agent_details_holder.h"
#include "app/support/qml_view.h"
#include "app/support/recording_feedback.h"
#include "support/wait_until.h"

#include <QQmlContext>
#include <QQmlExpression>

#include <algorithm>
#include <functional>

namespace ostrel {
namespace {

using namespace ostrel::test;

// The page's seam, made once the page exists: it finds the page from its anchor.
class LateSeam final : public DialogSeam {
public:
  // Null until the fixture's open() has loaded the page and points it at the real seam, so a
  // dialog request made before that would dereference null. The fixture's `seam` owns the target;
  // this is only a borrowed pointer.
  DialogSeam *to = nullptr;
  int open(DialogRequest request) override { return to->open(std::move(request)); }
  QCoro::Task<QVariant> result(int id) override { return to->result(id); }
  void close(int id) override { to->close(id); }
};

// Each test calls open() once, then drives the page through `view` or the holder and reads back
// what the fake parts recorded in `feedback`, `recordedRules` and `updates`.
class AgentDetailsPageTest : public ::testing::Test {
protected:
  // Teardown runs opposite to open(): the seam was built on the view's item and the page was given
  // a raw pointer to the holder, so each user goes before what it uses. The overlay is a shared
  // instance, so it is reset last to keep one test's state out of the next.
  void TearDown() override {
    seam.reset();
    view.reset();
    holder.reset();
    AppOverlay::instance().reset();
  }
  // An empty `name` makes a nameless bot, and `configured` false leaves the holder without a local
  // configuration. Its ASSERT returns only from this helper, so after a failed load the test body
  // still goes on, with `late.to` unset.
  void open(std::optional<QString> name, bool configured) {
    AgentView agent;
    agent.user.id = QStringLiteral("01JD8Y3ZQXKM4T7VWRN2PAB5CE");
    agent.user.email = QStringLiteral("local-wrn2pab5ce@agents.ostrel.app");
    agent.user.name = std::move(name);
    agent.rules = QStringLiteral("Отвечай кратко. Перед коммитом запускай тесты.");
    std::optional<MacBot> config;
    if (configured) {
      config.emplace();
      config->configPath = QStringLiteral("/home/u/.ostrel/agents/local-WRN2PAB5CE/config.json");
      config->name = QStringLiteral("local-WRN2PAB5CE");
      config->runner = QStringLiteral("claude");
      config->model = QStringLiteral("glm-5.3");
      config->provider = QStringLiteral("zai");
      config->workdir = QStringLiteral("/home/u/src/ostrel");
      config->local = true;
      // The same id as the agent's user ties the configuration to this bot.
      config->memberId = agent.user.id;
    }
    // The Bots screen lists the bot; its fetch brings the rules last recorded.
    listed = agent;
    // The callbacks capture the fixture and read its members when they are called, so a test can
    // change `rulesRefused` or `listed` after the page is open.
    AgentDetailsHolder::Parts parts{
        .listedAgent = [this](const QString &) { return listed; },
        .contextTokenDefault = [] { return std::optional<qint64>(); },
        .followTab = [this](QObject *, std::function<void()> onChange) { tabChanged = std::move(onChange); },
        .fetch = [this]() -> QCoro::Task<> {
          // Until a save has been recorded, a fetch changes nothing and notifies nobody.
          if (!recordedRules.isEmpty()) {
            // The listing gets the trimmed text while `recordedRules` keeps the raw one, so a test
            // can tell what was sent from what came back. `listed` must change before `tabChanged`
            // runs, because the listener looks the agent up again through `listedAgent`.
            listed->rules = recordedRules.last().trimmed();
            if (tabChanged)
              tabChanged();
          }
          co_return;
        },
        .renameAgent = [](QString, QString) -> QCoro::Task<> { co_return; },
        .setMemberRules =
            [this](const QString &, const QString &rules) {
              // A refusal returns before recording, so the last accepted rules stay in the list
              // and a later fetch still yields them.
              if (rulesRefused)
                return false;
              recordedRules << rules;
              return true;
            },
        .deleteAgent = [](QString) -> QCoro::Task<> { co_return; },
        .stopBot = [](QString, QString) -> QCoro::Task<> { co_return; },
        .deleteMacBot = [](QString) -> QCoro::Task<> { co_return; },
        .localMacBots = [] { return QList<MacBot>(); },
        .logTail = [this](const QString &) { return logText; },
        .detectRunners = []() -> QCoro::Task<RunnerDetection> {
          co_return RunnerDetection{
              {{QStringLiteral("opencode"), QStringLiteral("/usr/local/bin/opencode")},
               {QStringLiteral("claude"),
                QStringLiteral("/home/u/.local/share/Ostrel/ostrel/runners/bin/claude")}},
              {}};
        },
        .runnerModels = [](QString) -> QCoro::Task<QStringList> { co_return QStringList(); },
        .loadProviders = []() -> QCoro::Task<QList<ModelProvider>> {
          // The id equals the configuration's `provider`, so the configured provider is among the
          // loaded ones.
          co_return QList<ModelProvider>{ModelProvider{.id = QStringLiteral("zai"),
                                                       .name = QStringLiteral("Z.AI (GLM)"),
                                                       .kind = QStringLiteral("anthropic")}};
        },
        .updateConfig = [this](BotSettingsUpdate update) -> QCoro::Task<> {
          // A save that carries no token count is recorded as -1, which keeps it apart from no
          // save at all, where the list stays empty.
          updates << update.tokens.value_or(-1);
          co_return;
        },
        .startAll = []() -> QCoro::Task<QStringList> { co_return QStringList(); },
        .closePage = [] {},
        .dialogs = &late,
        .feedback = &feedback,
    };
    // The holder has to exist before the view loads, since the page receives it as a raw pointer
    // and does not keep it alive through the unique_ptr.
    holder = std::make_unique<AgentDetailsHolder>(std::move(parts), agent, config);
    view = std::make_unique<QmlView>();
    ASSERT_TRUE(view->loadFile(QStringLiteral("page/agent_details/qml/AgentDetailsPage.qml"),
                               {{QStringLiteral("holder"), QVariant::fromValue(holder.get())}}));
    view->resize(560, 1100);
    // The route stack sizes a page; here the window does.
    view->item()->setSize(QSizeF(560, 1100));
    // The seam needs the loaded root item, yet the holder was handed `late` earlier; setting
    // `late.to` here closes that loop.
    seam = std::make_unique<QuickDialogSeam>(view->item());
    late.to = seam.get();
  }
  // Several items may carry the same name, so one visible match is enough. Visibility in Qt Quick
  // is effective: an item under a hidden parent counts as hidden.
  bool shown(const QString &name) const {
    for (QQuickItem *item : view->findAll(name))
      if (item->isVisible())
        return true;
    return false;
  }
  // Sends a real mouse click to the item's centre in scene coordinates, so the item must lie
  // within the window and not be covered there.
  void click(const QString &name) {
    QQuickItem *item = view->find(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }
  // Whether the loading button of that name shows its spinner.
  bool spinning(const QString &name) const {
    // A missing button or spinner reads as not spinning, so no caller has to check for null.
    QQuickItem *button = view->find(name);
    auto *spinner = button ? button->findChild<QQuickItem *>(QStringLiteral("loadingSpinner")) : nullptr;
    return spinner && spinner->isVisible();
  }
  // A loading button's press as its button emits it, with the button's progress.
  void run(const QString &name) {
    QQuickItem *button = view->find(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    // Evaluated in the button's own QML context with the button as scope object, so `run` resolves
    // to the button's method, just as in its own handler.
    QQmlExpression press(qmlContext(button), button, QStringLiteral("run(holder)"));
    press.evaluate();
    ASSERT_FALSE(press.hasError()) << press.error().toString().toStdString();
  }
  // A missing item gives an empty string, so a comparison with expected text fails instead of
  // crashing.
  QString textOf(const QString &name) const {
    QQuickItem *item = view->find(name);
    return item ? item->property("text").toString() : QString();
  }
  void screenshots(const QString &state) {
    // The loops end in English and dark; the restorer puts the earlier look back, which later
    // checks for Russian text in the same test depend on.
    LookRestorer restore;
    // Four images per state, from `agent_details_configured_ru_light` to
    // `agent_details_configured_en_dark` for the state "configured".
    for (const bool ru : {true, false})
      for (const bool dark : {false, true}) {
        setRu(ru);
        setDark(dark);
        view->screenshot(QStringLiteral("agent_details_%1_%2_%3")
                             .arg(state, ru ? QStringLiteral("ru") : QStringLiteral("en"),
                                  dark ? QStringLiteral("dark") : QStringLiteral("light")));
      }
  }

  RecordingFeedback feedback;
  LateSeam late;
  // Read through `logTail` on demand, so a test wanting another log assigns it before open().
  QString logText =
      QStringLiteral("12:00:01 ▲ Поднимаю бота\n12:00:02 MCP: 127.0.0.1:41234\n12:00:05 ждёт задач");
  std::optional<AgentView> listed;
  // The callback handed to `followTab`; the fake fetch calls it to announce a changed listing.
  std::function<void()> tabChanged;
  bool rulesRefused = false;
  // Accepted rules exactly as sent, untrimmed, oldest first.
  QStringList recordedRules;
  QList<qint64> updates;
  std::unique_ptr<AgentDetailsHolder> holder;
  std::unique_ptr<QmlView> view;
  std::unique_ptr<QuickDialogSeam> seam;
};

TEST_F(AgentDetailsPageTest, AConfiguredBotShowsItsSettingsConsoleAndLog) {
  open(QStringLiteral("Помощник"), true);
  for (const QString &card :
       {QStringLiteral("settingsCard"), QStringLiteral("consoleCard"), QStringLiteral("logCard")})
    EXPECT_TRUE(shown(card)) << card.toStdString();
  // The MCP file is expected beside config.json: the path is the configuration's folder plus
  // claude-mcp.json.
  EXPECT_EQ(
      textOf(QStringLiteral("consoleCommand")),
      QStringLiteral("claude --mcp-config \"/home/u/.ostrel/agents/local-WRN2PAB5CE/claude-mcp.json\""));
  // The texts the holder words follow a language switch.
  const LookRestorer restore;
  // A std::function because the lambda calls itself by name. A hidden item ends the search of its
  // branch, so text inside a hidden card does not count.
  const std::function<bool(const QQuickItem *, const QString &)> showsText = [&](const QQuickItem *item,
                                                                                 const QString &text) {
    return item->isVisible() && (item->property("text").toString() == text ||
                                 std::ranges::any_of(item->childItems(), [&](const QQuickItem *child) {
                                   return showsText(child, text);
                                 }));
  };
  // The page stays open across both switches, so the texts must change in place. The configuration
  // sets no token count and `contextTokenDefault` returns nothing, and the line expected is then
  // 30000.
  setRu(false);
  EXPECT_TRUE(showsText(view->item(), QStringLiteral("30000 · server default")));
  setRu(true);
  EXPECT_TRUE(showsText(view->item(), QStringLiteral("30000 · серверный дефолт")));
  screenshots(QStringLiteral("configured"));
}

TEST_F(AgentDetailsPageTest, TheDaemonLogOpensAtItsNewestLine) {
  QStringList lines;
  // One arg() call fills both places of `%1`, padded to two digits: 7 gives "12:07:00 прогон 07
  // завершён".
  for (int i = 1; i <= 40; ++i)
    lines << QStringLiteral("12:%1:00 прогон %1 завершён").arg(i, 2, 10, QLatin1Char('0'));
  logText = lines.join(u'\n');
  open(QStringLiteral("Помощник"), true);
  auto *scroll = view->find(QStringLiteral("logScroll"));
  ASSERT_NE(scroll, nullptr);
  // Qt Quick lays items out during polish, so the content height is reliable only after it.
  QQuickTest::qWaitForPolish(view->window());
  // The furthest scroll position: content 600 high in a view 200 high ends at 400. It must be
  // above zero, or the log would fit whole and the position would prove nothing.
  const qreal end = scroll->property("contentHeight").toReal() - scroll->height();
  ASSERT_GT(end, 0);
  EXPECT_DOUBLE_EQ(scroll->property("contentY").toReal(), end);
}

TEST_F(AgentDetailsPageTest, WithoutAConfigOnlyTheHeaderRulesAndDeleteAndNoNameShowsTheEmailAsTitle) {
  const LookRestorer restore;
  // Set before opening because the name checked below is the Russian placeholder.
  setRu(true);
  open(std::nullopt, false);
  for (const QString &card :
       {QStringLiteral("settingsCard"), QStringLiteral("consoleCard"), QStringLiteral("logCard")})
    EXPECT_FALSE(shown(card)) << card.toStdString();
  EXPECT_TRUE(shown(QStringLiteral("rulesCard")));
  EXPECT_TRUE(shown(QStringLiteral("deleteBot")));
  EXPECT_EQ(textOf(QStringLiteral("agentName")), QStringLiteral("Без имени"));
  screenshots(QStringLiteral("unconfigured"));
}

TEST_F(AgentDetailsPageTest, TheRenameAndRulesDialogsOpenFilled) {
  open(QStringLiteral("Помощник"), true);
  holder->rename();
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("renameField")); }));
  screenshots(QStringLiteral("rename"));
  // Escape dismisses the rename dialog; its disappearance is awaited so that the rules dialog does
  // not open on top of it.
  QTest::keyClick(view->window(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !shown(QStringLiteral("renameField")); }));

  holder->editRules();
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("rulesField")); }));
  screenshots(QStringLiteral("rules"));
}

// The rules dialog's Save through the real dialog: the text is recorded, the notice shown and the
// card redraws with the Bots screen's next state; a save that records nothing alerts.
TEST_F(AgentDetailsPageTest, EditRulesSavesNoticesAndShowsTheNewRulesOrAlertsWhenRefused) {
  const LookRestorer restore;
  setRu(true);
  open(QStringLiteral("Помощник"), true);
  EXPECT_FALSE(spinning(QStringLiteral("editRules")));
  run(QStringLiteral("editRules"));
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("rulesField")); }));
  // The button shows its progress until the whole flow has ended.
  EXPECT_TRUE(spinning(QStringLiteral("editRules")));
  // The named field is a wrapper; the editable text belongs to the nested `fieldInput`.
  QQuickItem *input =
      view->find(QStringLiteral("rulesField"))->findChild<QQuickItem *>(QStringLiteral("fieldInput"));
  ASSERT_NE(input, nullptr);
  // The outer spaces are deliberate: the recorded text must still have them, while the card must
  // show the text without them.
  input->setProperty("text", QStringLiteral("  Пиши по-русски.\nКоммить мелкими шагами.  "));
  click(QStringLiteral("rulesSave"));
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_EQ(recordedRules, QStringList{QStringLiteral("  Пиши по-русски.\nКоммить мелкими шагами.  ")});
  EXPECT_EQ(feedback.shown,
            QStringList{QStringLiteral("notice Сохранено — бот возьмёт правила в следующем прогоне")});
  // The dialog's closing and the button's progress end on their own, possibly after the notice, so
  // each is awaited.
  EXPECT_TRUE(waitUntil([&] { return !shown(QStringLiteral("rulesField")); }));
  EXPECT_TRUE(waitUntil([&] { return !spinning(QStringLiteral("editRules")); }));
  // The new text reaches the card by way of fetch, `listed` and `tabChanged`, not straight from
  // the dialog.
  EXPECT_EQ(textOf(QStringLiteral("agentRules")), QStringLiteral("Пиши по-русски.\nКоммить мелкими шагами."));
  screenshots(QStringLiteral("rules_saved"));

  // Without clearing, the wait for the alert would succeed at once on the earlier notice.
  feedback.shown.clear();
  rulesRefused = true;
  setRu(false);
  run(QStringLiteral("editRules"));
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("rulesField")); }));
  click(QStringLiteral("rulesSave"));
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_EQ(feedback.shown, QStringList{QStringLiteral("alert Failed | ") + kRulesNeedLocalModeEn});
  EXPECT_EQ(textOf(QStringLiteral("agentRules")), QStringLiteral("Пиши по-русски.\nКоммить мелкими шагами."));
}

TEST_F(AgentDetailsPageTest, TokensOutOfRangeKeepTheSettingsDialogOpenWithTheRangeError) {
  const LookRestorer restore;
  setRu(true);
  open(QStringLiteral("Помощник"), true);
  click(QStringLiteral("changeSettings"));
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("settingsTokens")); }));
  EXPECT_TRUE(spinning(QStringLiteral("changeSettings")));
  screenshots(QStringLiteral("settings"));
  QQuickItem *tokens = view->find(QStringLiteral("settingsTokens"));
  // The two values lie just outside either end of the accepted range 1000 to 100000.
  for (const QString &outside : {QStringLiteral("999"), QStringLiteral("100001")}) {
    auto *input = tokens->property("input").value<QQuickItem *>();
    ASSERT_NE(input, nullptr);
    input->setProperty("text", outside);
    QQuickItem *save = view->find(QStringLiteral("settingsSave"));
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                      save->mapToScene(QPointF(save->width() / 2, save->height() / 2)).toPoint());
    EXPECT_TRUE(waitUntil([&] {
      return fieldBelowLine(tokens) == QStringLiteral("Число от 1000 до 100000");
    })) << outside.toStdString();
    EXPECT_TRUE(shown(QStringLiteral("settingsTokens")));
  }
  setRu(true);
  screenshots(QStringLiteral("settings_range_error"));
  // Neither rejected value may have reached `updateConfig`.
  EXPECT_TRUE(updates.isEmpty());
  // The upper limit itself is valid, so this save goes through and leaves exactly one entry,
  // 100000.
  tokens->property("input").value<QQuickItem *>()->setProperty("text", QStringLiteral("100000"));
  QQuickItem *save = view->find(QStringLiteral("settingsSave"));
  QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                    save->mapToScene(QPointF(save->width() / 2, save->height() / 2)).toPoint());
  EXPECT_TRUE(waitUntil([&] { return updates == QList<qint64>{100000}; }));
  EXPECT_TRUE(waitUntil([&] { return !spinning(QStringLiteral("changeSettings")); }));
}

} // namespace
} // namespace ostrel
