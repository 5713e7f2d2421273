#pragma once

#include "app/kit/feedback.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class QJSEngine;
class QQmlEngine;

namespace ostrel {

// The app's Feedback: what it asks to show, kept here and drawn by AppOverlayLayer.qml in the
// window's overlay. Short notices (2 s, bottom), modal dialogs and top-of-window banners.
class AppOverlay : public QObject, public Feedback {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)
  Q_PROPERTY(bool noticeShown READ noticeShown NOTIFY noticeChanged)
  // `drawnBanners()` as maps of bannerId, title and text.
  Q_PROPERTY(QVariantList drawnBanners READ drawnBannerMaps NOTIFY drawnBannersChanged)

public:
  static constexpr std::chrono::milliseconds kNoticeTime{2000};
  // Only the newest banners are drawn: the top card hides the rest but for what sticks out
  // beneath it, and a page of pulled comments would otherwise make a popup each.
  static constexpr int kDrawnBanners = 3;

  enum class DialogKind { alert, confirm };

  // A dialog waiting for its answer.
  struct Dialog {
    int id = 0;
    DialogKind kind = DialogKind::alert;
    QString title;
    QString text;
  };
  // A banner on screen.
  struct Banner {
    int id = 0;
    QString title;
    QString text;
  };

  explicit AppOverlay(std::chrono::milliseconds noticeTime, QObject *parent = nullptr);
  ~AppOverlay() override;

  // The app's overlay.
  static AppOverlay &instance();
  // QML's singleton is the app's overlay, owned by C++.
  static AppOverlay *create(QQmlEngine *, QJSEngine *);

  void alert(const QString &title, const QString &text) override;
  void notice(const QString &text) override;
  void confirm(const QString &title, const QString &details, std::function<void()> onYes) override;

  // A banner at the top of the window for `displayTime`; newer banners lie over older ones. The
  // close button, a swipe up and the display time dismiss it; a tap dismisses it and calls `onTap`.
  int showBanner(const QString &title, const QString &text, std::function<void()> onTap,
                 std::chrono::milliseconds displayTime);
  // Nothing when that banner has gone.
  Q_INVOKABLE void dismissBanner(int id);
  Q_INVOKABLE void tapBanner(int id);

  // The dialog was closed; "Да" / "Yes" (`yes`) then runs the confirmation's action.
  Q_INVOKABLE void dialogClosed(int id, bool yes);
  // Closes every dialog without an answer.
  Q_INVOKABLE void closeDialogs();
  // Puts the text on the clipboard and says so in a notice.
  Q_INVOKABLE void copyToClipboard(const QString &text);

  QString noticeText() const { return m_noticeText; }
  bool noticeShown() const { return m_noticeTimer.isActive(); }
  QList<Dialog> dialogs() const;
  QList<Banner> banners() const;
  // The newest `kDrawnBanners` of `banners()`, oldest first: the ones the window draws.
  QList<Banner> drawnBanners() const;
  QVariantList drawnBannerMaps() const;

  // A fresh overlay for the next test: nothing shown, the given notice time.
  void reset(std::chrono::milliseconds noticeTime = kNoticeTime);

signals:
  void noticeChanged();
  void dialogOpened(int id, bool confirming, const QString &title, const QString &text);
  void dialogsClosed();
  // A banner came among the drawn ones, or one of them went.
  void drawnBannersChanged();

private:
  struct OpenDialog {
    Dialog dialog;
    std::function<void()> onYes;
  };
  struct ShownBanner {
    Banner banner;
    std::function<void()> onTap;
    std::unique_ptr<QTimer> timer;
  };
  int openDialog(DialogKind kind, const QString &title, const QString &text, std::function<void()> onYes);
  bool isDrawn(std::map<int, ShownBanner>::const_iterator banner) const;

  QTimer m_noticeTimer;
  QString m_noticeText;
  int m_nextId = 1;
  std::map<int, OpenDialog> m_dialogs;
  std::map<int, ShownBanner> m_banners;
};

} // namespace ostrel
