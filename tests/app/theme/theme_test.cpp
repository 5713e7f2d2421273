/*
 * Checks the two colour tables, the object that serves the current colours to QML, and the store
 * that holds the chosen mode. A mode set on the store reaches the colours object, which announces
 * the change and moves from one table to the other over the duration given to its constructor, or
 * at once when that is zero. The fixture gives each test its own store over in-memory preferences,
 * while the application palette belongs to the whole process and has to be put back. The QML test
 * goes through the shared store instance instead.
 */
#include "app/local/theme_store.h"
#include "app/theme/ostrel_theme.h"
#include "app/theme/ostrel_theme_colors.h"

#include "app/support/qml_view.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::waitUntil;

// Packs a colour as 0xAARRGGBB so that one literal covers alpha and all channels. Comparing QColor
// objects would also compare their colour spec and 16-bit channels.
QRgb rgba(const QColor &color) {
  return color.rgba();
}

TEST(OstrelTheme, BuildsTheTableOfBothBrightnesses) {
  const OstrelTheme light = ostrelTheme(Brightness::light);
  const OstrelTheme dark = ostrelTheme(Brightness::dark);
  EXPECT_FALSE(light.dark);
  EXPECT_TRUE(dark.dark);
  for (const OstrelTheme &theme : {light, dark}) {
    EXPECT_EQ(rgba(theme.primary), 0xFFFF005Cu);
    // Alpha is the top byte: 12 % of 255 is 30.6, rounded to 31, which is 0x1F.
    EXPECT_EQ(rgba(theme.highlight), 0x1FFF005Cu) << "accent at 12 %";
    EXPECT_EQ(rgba(theme.fabForeground), 0xFFFFFFFFu);
  }
  EXPECT_EQ(rgba(light.pageBackground), 0xFFFCFCFCu);
  EXPECT_EQ(rgba(dark.pageBackground), 0xFF1C2226u);
  EXPECT_EQ(rgba(light.onSurface), 0xFF000000u);
  EXPECT_EQ(rgba(dark.onSurface), 0xFFE9EDF0u);
  EXPECT_EQ(rgba(light.divider), 0x1F000000u);
  // 16 % of 255 is 40.8, rounded to 41, which is 0x29.
  EXPECT_EQ(rgba(dark.divider), 0x29FFFFFFu) << "white at 16 %";
  EXPECT_EQ(rgba(light.appBarShadow), 0x4DFFFFFFu);
  EXPECT_EQ(rgba(dark.appBarShadow), 0x73000000u);
  EXPECT_EQ(rgba(light.textSelection), 0x40FF005Cu) << "accent at 25 %";
  EXPECT_EQ(rgba(dark.railBackground), 0xFF1C2226u);
  EXPECT_EQ(rgba(dark.raisedButtonBackground), 0xFF3B454Eu);
}

class ThemeColorsTest : public ::testing::Test {
protected:
  void SetUp() override { m_palette = QGuiApplication::palette(); }
  // The palette outlives the fixture, so a dark window colour left behind would change what later
  // tests see in system mode.
  void TearDown() override { QGuiApplication::setPalette(m_palette); }

  // fromRgb ignores the alpha byte of its argument, so the window colour is opaque whatever the
  // literal says.
  static QPalette paletteWithWindow(QRgb window) {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor::fromRgb(window));
    return palette;
  }

  MemoryPreferences preferences;
  // Must stay below preferences: members are built in this order and destroyed in reverse, so the
  // store never outlives what it writes to.
  ThemeStore store{preferences};

private:
  QPalette m_palette;
};

TEST_F(ThemeColorsTest, NamedColoursOfEachMode) {
  // With no transition time, the colours read right after a set are already the final ones.
  OstrelThemeColors colors(store, 0ms);
  store.set(ThemeMode::light);
  EXPECT_EQ(rgba(colors.accent()), 0xFFFF005Cu);
  EXPECT_EQ(rgba(colors.errorText()), 0xFFD32F2Fu);
  EXPECT_EQ(rgba(colors.textSecondary()), 0x99000000u) << "text strong at 60 %";
  EXPECT_EQ(rgba(colors.textBody()), 0xDE000000u) << "at 87 %";
  EXPECT_EQ(rgba(colors.terminalText()), 0xFFFFFFFFu);
  EXPECT_EQ(rgba(colors.cardBorder()), 0xFF000000u);

  // The spy is created after the switch to light, so it counts the switch to dark alone.
  QSignalSpy changed(&colors, &OstrelThemeColors::changed);
  store.set(ThemeMode::dark);
  EXPECT_EQ(changed.size(), 1);
  EXPECT_TRUE(colors.dark());
  EXPECT_EQ(rgba(colors.errorText()), 0xFFE57373u);
  EXPECT_EQ(rgba(colors.textStrong()), 0xFFE9EDF0u);
  // The 60 % alpha stays 0x99 in both modes; the colour under it is the strong text colour of the
  // mode.
  EXPECT_EQ(rgba(colors.textSecondary()), 0x99E9EDF0u);
  EXPECT_EQ(colors.terminalText(), colors.textSecondary());
  EXPECT_EQ(rgba(colors.cardBorder()), 0x3DFFFFFFu) << "white at 24 %";
  EXPECT_EQ(rgba(colors.panelShadow()), 0x73000000u);
  EXPECT_EQ(colors.lineColor(), colors.theme().divider);
}

TEST_F(ThemeColorsTest, ASwitchMovesEveryColourLinearlyOverTheTransition) {
  // Set before the colours object exists, so that it starts on the light table with no transition
  // running.
  store.set(ThemeMode::light);
  OstrelThemeColors colors(store, 200ms);
  const OstrelTheme light = ostrelTheme(Brightness::light);
  const OstrelTheme dark = ostrelTheme(Brightness::dark);
  ASSERT_EQ(colors.theme(), light);

  store.set(ThemeMode::dark);
  EXPECT_TRUE(colors.dark()) << "the new brightness at once";
  EXPECT_TRUE(colors.transitioning());
  EXPECT_EQ(rgba(colors.theme().pageBackground), rgba(light.pageBackground))
      << "the colours start where they were";
  // Halfway along a straight line from the light colour to the dark one, whatever the frame.
  ASSERT_TRUE(waitUntil([&] { return colors.theme().pageBackground != light.pageBackground; }));
  // A copy of one moment. The values below are all compared with this one colour.
  const QColor now = colors.theme().pageBackground;
  // The moment of the frame is unknown, so the progress is worked out from the red channel. Red
  // goes from 0xFC (252) to 0x1C (28): a red of 140 gives (140 - 252) / (28 - 252) = 0.5. The two
  // reds must differ, or this would divide by zero.
  const qreal t =
      (now.redF() - light.pageBackground.redF()) / (dark.pageBackground.redF() - light.pageBackground.redF());
  EXPECT_GT(t, 0);
  EXPECT_LE(t, 1);
  // Blue runs from 252 to 38, so at t = 0.5 it should be near 145. The tolerance of 0.01 is about
  // two and a half steps of 255 and absorbs rounding.
  EXPECT_NEAR(now.blueF(), blendColors(light.pageBackground, dark.pageBackground, t).blueF(), 0.01);
  // The error colour is read from its own accessor and not from the theme table, yet it has to be
  // at the same point of the same transition.
  EXPECT_NEAR(colors.errorText().redF(),
              blendColors(QColor::fromRgba(0xFFD32F2F), QColor::fromRgba(0xFFE57373), t).redF(), 0.02);
  ASSERT_TRUE(waitUntil([&] { return !colors.transitioning(); }));
  // Exact equality: the last step has to land on the dark table itself, not on a blend close to
  // it.
  EXPECT_EQ(colors.theme(), dark);
  EXPECT_EQ(rgba(colors.errorText()), 0xFFE57373u);

  // A switch back halfway ends at once when asked to.
  store.set(ThemeMode::light);
  EXPECT_TRUE(colors.transitioning());
  colors.finishTransition();
  EXPECT_FALSE(colors.transitioning());
  EXPECT_EQ(colors.theme(), light);
}

TEST_F(ThemeColorsTest, SystemModeFollowsThePalettesWindowLightness) {
  // Set before the colours object is built, so that its first reading of the system is a light
  // one, whatever the desktop uses.
  QGuiApplication::setPalette(paletteWithWindow(0xFFF0F0F0));
  OstrelThemeColors colors(store, 0ms);
  // Nothing was loaded or set, so the store is still in its default mode.
  ASSERT_EQ(store.mode(), ThemeMode::system);
  EXPECT_FALSE(colors.dark());

  QSignalSpy changed(&colors, &OstrelThemeColors::changed);
  QGuiApplication::setPalette(paletteWithWindow(0xFF202020));
  EXPECT_TRUE(colors.dark());
  EXPECT_EQ(rgba(colors.errorText()), 0xFFE57373u);
  EXPECT_EQ(changed.size(), 1);

  store.set(ThemeMode::light);
  EXPECT_FALSE(colors.dark()) << "a chosen mode wins over the system";
  // Even darker than before, so a colours object that still followed the palette would turn dark
  // here.
  QGuiApplication::setPalette(paletteWithWindow(0xFF101010));
  EXPECT_FALSE(colors.dark());
}

TEST_F(ThemeColorsTest, ThemeStoreLoadsOnlyExactModeNamesAndStoresItsChoice) {
  const std::pair<std::optional<QString>, ThemeMode> cases[] = {
      {QStringLiteral("dark"), ThemeMode::dark},     {QStringLiteral("light"), ThemeMode::light},
      {QStringLiteral("Dark"), ThemeMode::system},   {QStringLiteral("blue"), ThemeMode::system},
      {QStringLiteral("system"), ThemeMode::system}, {std::nullopt, ThemeMode::system},
  };
  for (const auto &[stored, mode] : cases) {
    MemoryPreferences own;
    ThemeStore loaded(own);
    loaded.set(ThemeMode::light); // so that a load to system shows
    // The set above has also stored "light" under this key, so each case must overwrite or remove
    // it before the load.
    if (stored)
      own.setString(kThemeModeKey, *stored);
    else
      own.remove(kThemeModeKey);
    runTask(loaded.load());
    EXPECT_EQ(loaded.mode(), mode) << stored.value_or(QStringLiteral("(none)")).toStdString();
  }

  QSignalSpy changed(&store, &ThemeStore::modeChanged);
  store.set(ThemeMode::dark);
  // Setting the mode it already has is silent, which is why one signal is expected for two calls.
  store.set(ThemeMode::dark);
  EXPECT_EQ(changed.size(), 1);
  EXPECT_EQ(preferences.getString(kThemeModeKey), QStringLiteral("dark"));
}

// The app's colours reach QML and its controls, and recolour them live.
TEST(ThemeInQml, AppWindowColoursFollowTheAppsTheme) {
  // Declared first and therefore destroyed last, after the view that shows the colours.
  const test::LookRestorer restorer;
  ThemeStore &store = ThemeStore::instance();
  store.set(ThemeMode::light);
  test::QmlView view;
  ASSERT_TRUE(view.loadInline(R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App
Label { objectName: "label"; text: "Ошибка"; color: OstrelThemeColors.errorText }
)"));
  QQuickItem *const label = view.find(QStringLiteral("label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->property("color").value<QColor>().rgba(), 0xFFD32F2Fu);
  EXPECT_EQ(view.window()->color().rgba(), 0xFFFCFCFCu);
  // The label's colour is a binding, so it follows without a reload. Nothing waits before the
  // reads below: both colours must have their dark values when this call returns.
  test::setDark(true);
  EXPECT_EQ(label->property("color").value<QColor>().rgba(), 0xFFE57373u);
  EXPECT_EQ(view.window()->color().rgba(), 0xFF1C2226u);
  const auto palette = view.window()->property("palette").value<QObject *>();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->property("text").value<QColor>().rgba(), 0xFFE9EDF0u);
}

} // namespace
} // namespace ostrel
