#pragma once

#include "app/kit/alert_if_fail.h"
#include "app/kit/screen_holder.h"

#include <QtQml/qqmlregistration.h>

namespace ostrel {

// A loading button's state: saving while its action runs, so a second press meets the
// spinner. Closed with the button; it emits nothing after that.
class SaveButtonHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
  explicit SaveButtonHolder(QObject *parent = nullptr) : ScreenHolder(parent) {}
  ~SaveButtonHolder() override { close(); }

  bool saving() const { return m_saving; }
  void savingStarted() { setSaving(true); }
  void savingFinished() { setSaving(false); }

  // A press: runs the action once through alertIfFail on `screen`; ignored while saving.
  void press(Feedback &feedback, const ScreenHolder *screen, Action action);

signals:
  void savingChanged();

private:
  void setSaving(bool saving);

  bool m_saving = false;
};

} // namespace ostrel
