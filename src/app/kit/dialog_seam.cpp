/*
 * Opens QML dialogs over a page's window and lets coroutines wait for their answers. open() gives
 * each request an id and a shared waiter, kept in m_waiters until result() takes it and, while the
 * dialog is up, in m_open as well. An answer, a close, a vanished page and the seam's own
 * destruction all end in finish(id, value), which acts once per id because it erases the m_open
 * entry first. The waiter normally wakes its coroutine from a later turn of the event loop. A
 * dialog that can't be made still gets an id, whose result is an invalid QVariant.
 */
#include "app/kit/dialog_seam.h"

#include "app/kit/app_overlay.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>

#include <vector>

namespace ostrel {

QCoro::Task<QVariant> DialogSeam::show(DialogRequest request) {
  const int id = open(std::move(request));
  co_return co_await result(id);
}

namespace detail {
void DialogWaiter::finish(const QVariant &answer) {
  if (done)
    return;
  done = true;
  value = answer;
  QMetaObject::invokeMethod(this, &DialogWaiter::wakeNow, Qt::QueuedConnection);
}

void DialogWaiter::wakeNow() {
  // The destructor's direct call and the queued one from finish() may both arrive; m_woken lets
  // only the first emit.
  if (!done || m_woken)
    return;
  m_woken = true;
  emit finished();
}
} // namespace detail

namespace {

const QString kOpenerPage = QStringLiteral("openerPage");

// The window's overlay as the page's own QML sees it; the page itself when its file does not
// import the controls.
QQuickItem *overlayOf(QQuickItem *page) {
  QQmlContext *context = qmlContext(page);
  if (!context)
    return page;
  // The attached Overlay type resolves through the imports of the page's own context. A failed
  // evaluation gives an invalid variant, so the cast yields null and the page is used.
  QQmlExpression expression(context, page, QStringLiteral("Overlay.overlay"));
  auto *overlay = qobject_cast<QQuickItem *>(expression.evaluate().value<QObject *>());
  return overlay ? overlay : page;
}

bool declares(const QObject *object, const char *signature) {
  return object->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature)) >= 0;
}

} // namespace

QuickDialogSeam::QuickDialogSeam(QObject *anchor, QObject *parent)
    : QuickDialogSeam(anchor, AppOverlay::instance(), parent) {}

QuickDialogSeam::QuickDialogSeam(QObject *anchor, AppOverlay &overlay, QObject *parent)
    : QObject(parent), m_anchor(anchor) {
  connect(&overlay, &AppOverlay::dialogsClosed, this, &QuickDialogSeam::closeAll);
}

QuickDialogSeam::~QuickDialogSeam() {
  // The waiters are copied first because closeAll() empties m_open. Every dialog is then closed
  // before the first coroutine resumes.
  std::vector<std::shared_ptr<detail::DialogWaiter>> waiting;
  for (const auto &[id, open] : m_open)
    waiting.push_back(open.waiter);
  closeAll();
  for (const std::shared_ptr<detail::DialogWaiter> &waiter : waiting)
    waiter->wakeNow();
}

QQuickItem *QuickDialogSeam::page() const {
  for (QObject *object = m_anchor; object; object = object->parent()) {
    if (auto *item = qobject_cast<QQuickItem *>(object))
      return item;
  }
  return nullptr;
}

QQmlComponent *QuickDialogSeam::component(QQuickItem *page, const QUrl &url) {
  auto found = m_components.find(url);
  if (found != m_components.end())
    return found->second.get();
  // Loaded synchronously because readiness is checked on the next line. Only a ready component is
  // cached by its URL; after a failure the next open builds a new one.
  auto made = std::make_unique<QQmlComponent>(qmlEngine(page), url, QQmlComponent::PreferSynchronous);
  if (!made->isReady()) {
    qWarning().noquote() << "dialog" << url.toString() << "did not load:" << made->errorString();
    return nullptr;
  }
  return m_components.emplace(url, std::move(made)).first->second.get();
}

int QuickDialogSeam::open(DialogRequest request) {
  const int id = m_nextId++;
  auto waiter = std::make_shared<detail::DialogWaiter>();
  // Stored before the early returns below, so that result() finds the empty outcome of a failed
  // open.
  m_waiters[id] = waiter;
  QQuickItem *opener = page();
  QQmlEngine *engine = opener ? qmlEngine(opener) : nullptr;
  QQmlComponent *made = engine && opener->window() ? component(opener, request.component) : nullptr;
  if (!made || !made->isReady()) {
    waiter->finish({});
    return id;
  }

  // Creation is split in two so that the initial properties are in place before bindings settle
  // and the completion handlers run.
  QObject *dialog = made->beginCreate(engine->rootContext());
  if (!dialog) {
    qWarning().noquote() << "dialog" << request.component.toString()
                         << "was not created:" << made->errorString();
    waiter->finish({});
    return id;
  }
  QVariantMap properties = std::move(request.properties);
  // Replaces any "parent" the request carried.
  properties.insert(QStringLiteral("parent"), QVariant::fromValue(overlayOf(opener)));
  if (dialog->metaObject()->indexOfProperty(kOpenerPage.toLatin1().constData()) >= 0)
    properties.insert(kOpenerPage, QVariant::fromValue(opener));
  made->setInitialProperties(dialog, properties);
  made->completeCreate();
  QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
  // As a child of the seam the dialog dies with it at the latest, and so do the connections whose
  // context is the dialog and whose lambda captures the seam.
  dialog->setParent(this);
  if (!request.dismissable)
    dialog->setProperty("closePolicy", 0); // Popup.NoAutoClose

  // Registered before "open" is invoked, so that a dialog closing straight away is found by
  // idOf().
  m_open[id] = Open{dialog, waiter};
  if (declares(dialog, "answered(QVariant)"))
    connect(dialog, SIGNAL(answered(QVariant)), this, SLOT(onAnswered(QVariant)));
  connect(dialog, SIGNAL(closed()), this, SLOT(onClosed()));
  // A page that goes away takes its dialogs with it, before their bindings reach into it.
  connect(opener, &QObject::destroyed, dialog, [this, id] { finish(id, {}); });
  QMetaObject::invokeMethod(dialog, "open");
  return id;
}

QCoro::Task<QVariant> QuickDialogSeam::result(int id) {
  const auto found = m_waiters.find(id);
  if (found == m_waiters.end())
    co_return QVariant();
  // This local reference keeps the waiter alive while the frame is suspended, even if the seam
  // goes; no member is touched after the wait.
  const std::shared_ptr<detail::DialogWaiter> waiter = found->second;
  m_waiters.erase(found);
  if (!waiter->done)
    co_await qCoro(waiter.get(), &detail::DialogWaiter::finished);
  co_return QVariant(waiter->value);
}

void QuickDialogSeam::close(int id) {
  finish(id, {});
}

QObject *QuickDialogSeam::dialog(int id) const {
  const auto found = m_open.find(id);
  return found == m_open.end() ? nullptr : found->second.dialog.data();
}

int QuickDialogSeam::idOf(QObject *dialog) const {
  for (const auto &[id, open] : m_open) {
    if (open.dialog == dialog)
      return id;
  }
  // Ids start at 1, so finish() finds nothing for 0.
  return 0;
}

void QuickDialogSeam::onAnswered(const QVariant &value) {
  // A JavaScript value comes wrapped; the holder reads plain variants.
  const QVariant plain = value.canConvert<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
  finish(idOf(sender()), plain);
}

void QuickDialogSeam::onClosed() {
  finish(idOf(sender()), {});
}

void QuickDialogSeam::finish(int id, const QVariant &value) {
  const auto found = m_open.find(id);
  if (found == m_open.end())
    return;
  const QPointer<QObject> dialog = found->second.dialog;
  const std::shared_ptr<detail::DialogWaiter> waiter = found->second.waiter;
  // Erased and disconnected before "close" is invoked, so the closed() signal that follows can't
  // finish the same dialog again.
  m_open.erase(found);
  if (dialog) {
    disconnect(dialog, nullptr, this, nullptr);
    // Deleted from the event loop: this may run inside the dialog's own signal.
    QMetaObject::invokeMethod(dialog, "close");
    dialog->deleteLater();
  }
  // Heard after the dialog's deletion is asked for: the waiter may resume at once and delete
  // what the dialog's bindings read, which must then go after the dialog.
  waiter->finish(value);
}

void QuickDialogSeam::closeAll() {
  // finish() erases the entry, so the first one is looked up afresh each time instead of keeping
  // an iterator.
  while (!m_open.empty())
    finish(m_open.begin()->first, {});
}

} // namespace ostrel
