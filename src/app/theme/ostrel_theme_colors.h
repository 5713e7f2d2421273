#pragma once

#include "app/local/theme_store.h"
#include "app/theme/ostrel_theme.h"

#include <QColor>
#include <QObject>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class QJSEngine;
class QQmlEngine;

namespace ostrel {

// A switch of brightness moves every colour linearly over this time.
inline constexpr std::chrono::milliseconds kThemeTransition{200};

// The app's named colours of the current theme: its brightness follows the
// theme store's mode, and in "system" mode the lightness of the application
// palette's window colour (Qt 6.4 has no colour-scheme hint), following palette
// changes. One `changed` signal covers every colour. A switch of brightness moves the colours
// from the old theme to the new one over the transition time; `dark` is the new brightness
// from the start.
class OstrelThemeColors : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(ostrel::OstrelTheme theme READ theme NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(QColor textStrong READ textStrong NOTIFY changed)
  Q_PROPERTY(QColor textBody READ textBody NOTIFY changed)
  Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY changed)
  Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY changed)
  Q_PROPERTY(QColor textFaint READ textFaint NOTIFY changed)
  Q_PROPERTY(QColor textDisabled READ textDisabled NOTIFY changed)
  Q_PROPERTY(QColor errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QColor inputPlaque READ inputPlaque NOTIFY changed)
  Q_PROPERTY(QColor lineColor READ lineColor NOTIFY changed)
  Q_PROPERTY(QColor cardBorder READ cardBorder NOTIFY changed)
  Q_PROPERTY(QColor cardSurface READ cardSurface NOTIFY changed)
  Q_PROPERTY(QColor unsyncedCell READ unsyncedCell NOTIFY changed)
  Q_PROPERTY(QColor terminalCell READ terminalCell NOTIFY changed)
  Q_PROPERTY(QColor terminalText READ terminalText NOTIFY changed)
  Q_PROPERTY(QColor panelShadow READ panelShadow NOTIFY changed)

public:
  // Follows `store`, which must outlive it; a transition of 0 switches at once.
  explicit OstrelThemeColors(ThemeStore &store, std::chrono::milliseconds transition = kThemeTransition,
                             QObject *parent = nullptr);

  // The app's colours, over the app's theme store.
  static OstrelThemeColors &instance();
  // QML's singleton is the app's instance, owned by C++.
  static OstrelThemeColors *create(QQmlEngine *, QJSEngine *);

  bool dark() const { return m_dark; }
  OstrelTheme theme() const { return m_theme; }
  // Whether the colours are still on their way to the current brightness.
  bool transitioning() const;
  // Ends a running transition at once, on the current brightness.
  void finishTransition();
  QColor accent() const { return QColor::fromRgba(kAccent); }

  QColor textStrong() const;
  QColor textBody() const;
  QColor textSecondary() const;
  QColor textTertiary() const;
  QColor textFaint() const;
  QColor textDisabled() const;
  QColor errorText() const;
  QColor inputPlaque() const;
  QColor lineColor() const;
  QColor cardBorder() const;
  QColor cardSurface() const;
  QColor unsyncedCell() const;
  QColor terminalCell() const;
  QColor terminalText() const;
  QColor panelShadow() const;

signals:
  void changed();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void update();
  void showDarkness(qreal darkness);
  // The colour of the light theme moved as far towards the dark one as the shown theme is.
  QColor between(const QColor &light, const QColor &dark) const;

  ThemeStore &m_store;
  std::chrono::milliseconds m_transitionTime;
  bool m_dark = false;
  // 0 shows the light theme, 1 the dark one, between them a transition.
  qreal m_darkness = 0;
  OstrelTheme m_theme = ostrelTheme(Brightness::light);
  QVariantAnimation m_transition;
};

} // namespace ostrel
