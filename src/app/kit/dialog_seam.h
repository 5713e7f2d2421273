#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <map>
#include <memory>

class QQmlComponent;
class QQuickItem;

namespace ostrel {

class AppOverlay;

// A QML dialog a holder asks for: the component's file, whose root is a Popup (an
// OstrelAlertDialog mostly), and the properties it starts with. The properties may carry the
// opening holder, whose invokables the dialog calls while it is open.
struct DialogRequest {
  QUrl component;
  QVariantMap properties;
  // False: neither Escape nor a press outside closes it; only its own answer or close().
  bool dismissable = true;
};

// How a holder opens a dialog and waits for it. A dialog answers by emitting its
// `answered(var value)` signal, which closes it; any other close ends the wait with none (an
// invalid QVariant).
class DialogSeam {
public:
  virtual ~DialogSeam() = default;

  // Shows the dialog; the id names it for result() and close().
  virtual int open(DialogRequest request) = 0;
  // Waits until that dialog has closed: its answer, or none. An id already waited for, or never
  // given, is none at once.
  virtual QCoro::Task<QVariant> result(int id) = 0;
  // Closes that dialog without an answer; nothing when it has gone.
  virtual void close(int id) = 0;

  // open() and result() in one.
  QCoro::Task<QVariant> show(DialogRequest request);
};

namespace detail {
// One dialog's outcome, shared by the seam and the coroutine waiting for it: the seam may be
// gone when the wait ends, so the waiter lives in the waiting frame.
class DialogWaiter : public QObject {
  Q_OBJECT

public:
  bool done = false;
  QVariant value;
  // Records the outcome once and wakes the waiter from the event loop, not from inside the
  // dialog's own signal.
  void finish(const QVariant &answer);
  // Wakes the waiter at once when the outcome is in and it has not been woken: for a seam going
  // away, after which the event loop may never run again and the waiting frame would be left
  // suspended for good.
  void wakeNow();

signals:
  void finished();

private:
  bool m_woken = false;
};
} // namespace detail

// The seam over Qt Quick: each dialog is made in the overlay of the page's window (the page is
// the nearest item among the anchor and its parents, looked up at each open), is told its page
// as `openerPage` when it declares that property, and closes without an answer when the app
// closes every dialog (AppOverlay::dialogsClosed), when its page goes away and when the seam
// does.
class QuickDialogSeam : public QObject, public DialogSeam {
  Q_OBJECT

public:
  explicit QuickDialogSeam(QObject *anchor, QObject *parent = nullptr);
  QuickDialogSeam(QObject *anchor, AppOverlay &overlay, QObject *parent = nullptr);
  ~QuickDialogSeam() override;

  int open(DialogRequest request) override;
  QCoro::Task<QVariant> result(int id) override;
  void close(int id) override;

  // The dialog object of an open dialog, for tests that answer it; null once it has closed.
  QObject *dialog(int id) const;

private slots:
  void onAnswered(const QVariant &value);
  void onClosed();

private:
  struct Open {
    QPointer<QObject> dialog;
    std::shared_ptr<detail::DialogWaiter> waiter;
  };
  QQuickItem *page() const;
  QQmlComponent *component(QQuickItem *page, const QUrl &url);
  int idOf(QObject *dialog) const;
  // Ends the wait with the value and removes the dialog.
  void finish(int id, const QVariant &value);
  void closeAll();

  QPointer<QObject> m_anchor;
  int m_nextId = 1;
  std::map<int, Open> m_open;
  // Outcomes of closed dialogs that nobody waits for yet.
  std::map<int, std::shared_ptr<detail::DialogWaiter>> m_waiters;
  std::map<QUrl, std::unique_ptr<QQmlComponent>> m_components;
};

} // namespace ostrel
