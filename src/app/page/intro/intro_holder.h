#pragma once

#include "app/kit/screen_holder.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

class Preferences;
class Router;

// The preference that records that the intro has been opened.
inline const QString kIntroShownKey = QStringLiteral("intro.shown");

// Whether the intro has been shown: false while the preference is absent, true when the store
// cannot be read (the user then goes straight to the sign-in screen).
QCoro::Task<bool> introShown(const Preferences &preferences);
// Records that the intro has been shown; a failure is ignored (the intro may show again).
void markIntroShown(Preferences &preferences);

// One slide of the intro: which drawing, and its texts in the app's language.
struct IntroSlide {
  Q_GADGET
  Q_PROPERTY(QString art MEMBER art)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString text MEMBER text)

public:
  // "logo", "board", "agents" or "devices".
  QString art;
  QString title;
  QString text;
};

// The four slides, in order, in the app's language.
QList<IntroSlide> introSlides();

// The intro screen's state: the current slide, and how the screen is left.
class IntroHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int index READ index NOTIFY indexChanged)
  Q_PROPERTY(bool replay READ replay WRITE setReplay NOTIFY replayChanged)
  Q_PROPERTY(bool last READ last NOTIFY indexChanged)
  Q_PROPERTY(QList<ostrel::IntroSlide> slides READ slides NOTIFY slidesChanged)

public:
  // QML's: over the app's preferences and router.
  explicit IntroHolder(QObject *parent = nullptr);
  IntroHolder(Preferences &preferences, Router &router, bool replay, QObject *parent = nullptr);
  ~IntroHolder() override { close(); }

  int index() const { return m_index; }
  bool replay() const { return m_replay; }
  // The route's flag, given before the screen starts.
  void setReplay(bool replay);
  bool last() const { return m_index == int(m_slides.size()) - 1; }
  const QList<IntroSlide> &slides() const { return m_slides; }

  // The screen has opened: the intro counts as shown from now on.
  Q_INVOKABLE void start();
  // The pager shows another slide (a swipe or "Next").
  Q_INVOKABLE void setIndex(int index);
  // "Skip" and "Get started": back to where "Show intro" was pressed in replay, else the
  // sign-in screen alone.
  Q_INVOKABLE void finish();
  // The system's back action: leaves only in replay; false when refused.
  Q_INVOKABLE bool back();

signals:
  void indexChanged();
  void replayChanged();
  void slidesChanged();

protected:
  void cancelWork() override;

private:
  Preferences &m_preferences;
  Router &m_router;
  bool m_replay = false;
  int m_index = 0;
  QList<IntroSlide> m_slides;
  QMetaObject::Connection m_languageChange;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::IntroSlide)
