#pragma once

#include "app/kit/screen_holder.h"

#include <QCoro/QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ostrel {

class Feedback;
class MacLife;

// The Bots tab's launch-at-login switch: it asks the native side once whether the app starts at
// login and is shown only when that side answers (never on this host, where it cannot tell).
class LoginItemToggle : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  // Whether the native side answered, so that the switch is shown.
  Q_PROPERTY(bool known READ known NOTIFY changed)
  Q_PROPERTY(bool value READ value NOTIFY changed)
  // A change is being switched: the switch takes none meanwhile.
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
  // Over the app's channel and overlay.
  explicit LoginItemToggle(QObject *parent = nullptr);
  // `life` and `feedback` must outlive it.
  LoginItemToggle(MacLife &life, Feedback &feedback, QObject *parent = nullptr);
  ~LoginItemToggle() override;

  bool known() const { return m_value.has_value(); }
  bool value() const { return m_value.value_or(false); }
  bool busy() const { return m_busy; }

  // Switches the start at login; a failure shows the alert and keeps the shown value.
  Q_INVOKABLE void set(bool enabled);

  // The native side's answer, asked at creation.
  QCoro::Task<> ask();
  QCoro::Task<> change(bool enabled);

signals:
  void changed();

private:
  MacLife &m_life;
  Feedback &m_feedback;
  std::optional<bool> m_value;
  bool m_busy = false;
};

} // namespace ostrel
