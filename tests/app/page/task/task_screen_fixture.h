#pragma once

// The task dialogs on the screen: a view of the app's QML over the task dialog fixture, with
// the gestures the tests make (clicks, Escape) and the waits for popups and settled pictures.

#include "app/kit/app_overlay.h"
#include "app/page/task/task_dialog_fixture.h"
#include "app/support/qml_view.h"

#include <QtTest/QTest>

namespace ostrel::test {

inline QPoint centreOf(const QQuickItem *item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

class TaskScreenFixture : public TaskDialogFixture {
protected:
  void SetUp() override {
    TaskDialogFixture::SetUp();
    AppOverlay::instance().reset();
  }
  void TearDown() override {
    AppOverlay::instance().reset();
    view.reset();
  }

  QQuickItem *visible(const QString &name) const {
    for (QQuickItem *item : view->findAll(name)) {
      if (item->isVisible())
        return item;
    }
    return nullptr;
  }
  QQuickItem *waitFor(const QString &name) const {
    QQuickItem *found = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (found = visible(name)) != nullptr; })) << name.toStdString();
    QQuickTest::qWaitForPolish(view->window());
    return found;
  }
  // The text a visible item of that name shows, or empty.
  QString textOf(const QString &name) const {
    const QQuickItem *item = visible(name);
    return item ? item->property("text").toString() : QString();
  }
  void click(QQuickItem *item) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, centreOf(item));
  }
  void click(const QString &name) { click(waitFor(name)); }
  void escape() { QTest::keyClick(view->window(), Qt::Key_Escape); }

  // The popup of that name, searched through the item tree: popups hang off the items that
  // declare them (their content items' parents are the popups), not off the window.
  QObject *popup(const QString &name) const {
    const auto isIt = [&name](QObject *object) {
      return object && object->objectName() == name && object->inherits("QQuickPopup");
    };
    QList<QQuickItem *> items{view->window()->contentItem()};
    while (!items.isEmpty()) {
      QQuickItem *item = items.takeLast();
      if (isIt(item->parent()))
        return item->parent();
      for (QObject *child : item->children()) {
        if (isIt(child))
          return child;
      }
      items += item->childItems();
    }
    return nullptr;
  }
  // A popup of that name is open, its enter transition ended.
  bool popupOpen(const QString &name, const char *state = "opened") const {
    const QObject *found = popup(name);
    return found && found->property(state).toBool();
  }
  // Gone from the screen, its exit transition included.
  bool popupGone(const QString &name) const { return !popupOpen(name, "visible"); }
  bool waitOpen(const QString &name) const {
    const bool open = waitUntil([&] { return popupOpen(name); });
    EXPECT_TRUE(open) << name.toStdString() << " did not open";
    return open;
  }
  bool waitGone(const QString &name) const {
    const bool gone = waitUntil([&] { return popupGone(name); });
    EXPECT_TRUE(gone) << name.toStdString() << " did not close";
    return gone;
  }
  // Clicks the item once the popup that holds it has opened.
  void clickIn(const QString &popupName, const QString &name) {
    ASSERT_TRUE(waitOpen(popupName));
    click(name);
  }

  // Saves the window in both languages and both themes as task_<name>_<language>_<theme>, each
  // once every animation and popup transition has ended, with the pointer parked in a corner so
  // that no hover shows.
  void shoot(const QString &name) {
    for (const bool ru : {true, false}) {
      for (const bool dark : {false, true}) {
        setRu(ru);
        setDark(dark);
        QTest::mouseMove(view->window(), QPoint(3, view->window()->height() - 3));
        view->screenshot(
            QStringLiteral("task_%1_%2_%3").arg(name, ru ? "ru" : "en", dark ? "dark" : "light"));
      }
    }
    setRu(true);
    setDark(false);
  }

  LookRestorer restorer;
  std::unique_ptr<QmlView> view;
};

} // namespace ostrel::test
