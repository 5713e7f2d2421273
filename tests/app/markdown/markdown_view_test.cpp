/*
 * Drives the Markdown item inside a real QML window: text is pasted into a QML template, loaded,
 * and then clicked, dragged over and copied from. Checkbox clicks and in-app links come back as
 * signals of the item, web links reach the fake launcher, and device commands go to a runner set
 * on the document class. The launcher is shared by the process, so the fixture sets it before a
 * test and clears it afterwards.
 */
#include "app/markdown/markdown_document.h"
#include "platform/url_launcher.h"

#include "app/support/qml_view.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

namespace ostrel {
namespace {

using namespace ostrel::test;

const QByteArray kSample = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

Flickable {
    width: 620
    height: 900
    contentHeight: md.height + 20
    MarkdownText {
        id: md
        objectName: "md"
        x: 10
        y: 10
        width: 600
        checkable: true
        mentionNames: ["Dev", "Devbot"]
        mentionMembersById: ({"M7": "Анна"})
        text: sampleText
    }
}
)";

// The click test depends on this text: two plain tasks, a quoted one, one inside a fence, and an
// in-app, a member and an outside link. Adding or moving a task shifts the indices it expects.
const QString kSampleText = QStringLiteral(
    "# Заголовок первого уровня\n"
    "## Second level\n"
    "Текст со **жирным**, *курсивом*, ~~зачёркнутым~~ и `inline code`; формула $e^{i\\pi} + 1 = 0$.\n"
    "Привет, @devbot, и [@Старое](https://ostrel.app/user/M7); ссылка на [задачу](https://ostrel.app/ABC-12) "
    "и [сайт](https://example.org).\n\n"
    "- [ ] открытый пункт\n"
    "- [x] сделанный пункт\n"
    "  1. вложенный номер\n"
    "  2. ещё один\n"
    "> - [ ] в цитате (только чтение)\n\n"
    "```python\n"
    "def hello():\n"
    "    print(\"- [ ] not a box\")\n"
    "```\n"
    "```\n"
    "без языка\n"
    "```\n"
    "| Колонка | Column |\n"
    "|---|---|\n"
    "| 1 | **два** |\n\n"
    "---\n"
    "![картинка](https://example.org/a.png)\n");

class MarkdownViewTest : public ::testing::Test {
protected:
  void SetUp() override { UrlLauncher::setInstance(&launcher); }
  // The instance points at a member of this fixture, so it has to be cleared before the fixture is
  // destroyed.
  void TearDown() override { UrlLauncher::setInstance(nullptr); }

  // Puts a quoted literal where the template has the bare word sampleText. The replacement acts on
  // each occurrence, so the template must not use that word for anything else.
  QByteArray withText(const QString &text) const {
    QByteArray qml = kSample;
    qml.replace("sampleText", jsString(text));
    return qml;
  }
  static QByteArray jsString(const QString &text) {
    QString escaped = text;
    // Backslashes go first: a later pass would double the ones just added for quotes and line
    // breaks. Line breaks need escaping because a quoted JavaScript string cannot span lines.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return '"' + escaped.toUtf8() + '"';
  }

  // Clicks the first place of a rendered text that holds `url`.
  static bool clickLink(QmlView &view, const QString &url) {
    for (QQuickItem *text : view.findAll(QStringLiteral("markdownText"))) {
      // Probes the text on a grid of 4 px instead of computing a position, so the click lands
      // wherever the layout has put the link. If no point carries the address, nothing is clicked
      // and the result is false.
      for (int y = 2; y < text->height(); y += 4)
        for (int x = 2; x < text->width(); x += 4) {
          QString link;
          QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x),
                                    Q_ARG(qreal, y));
          if (link == url) {
            QTest::mouseClick(view.window(), Qt::LeftButton, {}, text->mapToScene(QPointF(x, y)).toPoint());
            return true;
          }
        }
    }
    return false;
  }

  FakeUrlLauncher launcher;
  LookRestorer look;
};

// No pixels are compared: the test passes when the sample loads, and it leaves four pictures to
// look at, one for each pair of language and theme.
TEST_F(MarkdownViewTest, TheSampleInBothLanguagesAndThemes) {
  QmlView view;
  ASSERT_TRUE(view.loadInline(withText(kSampleText)));
  view.resize(620, 900);
  for (const bool ru : {true, false})
    for (const bool dark : {false, true}) {
      setRu(ru);
      setDark(dark);
      QTest::qWait(100); // the icons are canvases, painted a frame later
      view.screenshot(QStringLiteral("markdown_%1_%2").arg(ru ? "ru" : "en", dark ? "dark" : "light"));
    }
}

TEST_F(MarkdownViewTest, ACheckboxClickReportsItsIndexAndLinksGoTheirWays) {
  QmlView view;
  ASSERT_TRUE(view.loadInline(withText(kSampleText)));
  view.resize(620, 900);
  QQuickItem *md = view.find(QStringLiteral("md"));
  ASSERT_NE(md, nullptr);
  QSignalSpy toggles(md, SIGNAL(toggleCheckbox(int, bool)));
  QSignalSpy links(md, SIGNAL(link(QString)));

  QList<QQuickItem *> boxes;
  for (QQuickItem *box : view.findAll(QStringLiteral("markdownCheckbox")))
    if (box->isVisible())
      boxes << box;
  // In text order these are the open task, the done task and the quoted one; the marker inside the
  // fence has no box.
  ASSERT_EQ(boxes.size(), 3);
  const auto click = [&](QQuickItem *item) {
    QTest::mouseClick(view.window(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  };
  click(boxes.at(1));
  click(boxes.at(2)); // the quoted task has no marker of its own: read-only
  ASSERT_EQ(toggles.size(), 1);
  // The signal carries the index and the requested state: task 1 was done, so a click on it asks
  // for false.
  EXPECT_EQ(toggles.at(0).at(0).toInt(), 1);
  EXPECT_FALSE(toggles.at(0).at(1).toBool());

  ASSERT_TRUE(clickLink(view, QStringLiteral("https://ostrel.app/ABC-12")));
  ASSERT_EQ(links.size(), 1);
  EXPECT_EQ(links.at(0).at(0).toString(), "/ABC-12");
  ASSERT_TRUE(clickLink(view, QStringLiteral("https://ostrel.app/user/M7")));
  ASSERT_TRUE(clickLink(view, QStringLiteral("https://example.org")));
  EXPECT_EQ(links.size(), 1) << "a mention link does nothing";
  EXPECT_EQ(launcher.opened(), QList<QUrl>{QUrl(QStringLiteral("https://example.org"))});
}

TEST_F(MarkdownViewTest, WithoutCheckableEveryBoxIsReadOnlyAndAStopLinkRunsTheCommand) {
  QStringList commands;
  MarkdownDocument::setDeviceCommandRunner([&](const QString &path) { commands << path; });
  QmlView view;
  QByteArray qml = withText(QStringLiteral("- [ ] one\n\n[стоп](https://ostrel.app/cmd/run-stop?task=ABC-1) "
                                           "[файл](file:///etc/passwd)"));
  // This edits the QML as text, so the spelling must match the template exactly; otherwise nothing
  // is replaced and the boxes stay checkable.
  qml.replace("checkable: true", "checkable: false");
  ASSERT_TRUE(view.loadInline(qml));
  QSignalSpy toggles(view.find(QStringLiteral("md")), SIGNAL(toggleCheckbox(int, bool)));
  for (QQuickItem *box : view.findAll(QStringLiteral("markdownCheckbox")))
    if (box->isVisible())
      QTest::mouseClick(view.window(), Qt::LeftButton, {}, box->mapToScene(QPointF(8, 8)).toPoint());
  EXPECT_EQ(toggles.size(), 0);
  ASSERT_TRUE(clickLink(view, QStringLiteral("https://ostrel.app/cmd/run-stop?task=ABC-1")));
  ASSERT_TRUE(clickLink(view, QStringLiteral("file:///etc/passwd")));
  EXPECT_EQ(commands, QStringList{"/cmd/run-stop?task=ABC-1"});
  EXPECT_TRUE(launcher.opened().isEmpty());
  MarkdownDocument::setDeviceCommandRunner(nullptr);
}

TEST_F(MarkdownViewTest, ADragSelectsAParagraphAndCtrlCCopiesItsPlainText) {
  QmlView view;
  ASSERT_TRUE(
      view.loadInline(withText(QStringLiteral("Текст со **жирным** и [ссылкой](https://example.org).\n\n"
                                              "Второй абзац."))));
  view.resize(620, 300);
  QQuickItem *first = view.find(QStringLiteral("markdownText"));
  ASSERT_TRUE(first);
  QQuickWindow *window = view.window();
  dragAcross(window, first);
  // Emptied first, so that text left over from earlier cannot pass for the copied one.
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
  // The copy holds the rendered words without asterisks or the link address, and the second
  // paragraph lies outside the selection.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Текст со жирным и ссылкой."));
  EXPECT_TRUE(launcher.opened().isEmpty()) << "a drag over a link does not open it";
}

} // namespace
} // namespace ostrel
