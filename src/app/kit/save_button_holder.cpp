/*
 * Guards a button's action with a saving flag: press() does nothing while the flag is set or the
 * holder is closed, and otherwise sets it and hands alertIfFail a coroutine that runs the action.
 */
#include "app/kit/save_button_holder.h"

#include <QPointer>

namespace ostrel {

void SaveButtonHolder::setSaving(bool saving) {
  if (isClosed() || m_saving == saving)
    return;
  m_saving = saving;
  emit savingChanged();
}

void SaveButtonHolder::press(Feedback &feedback, const ScreenHolder *screen, Action action) {
  if (isClosed() || m_saving)
    return;
  // Set before the action starts, so that a press arriving meanwhile is turned away above.
  savingStarted();
  // Saving ends before a failure goes on to the alert.
  alertIfFail(feedback, screen,
              [self = QPointer<SaveButtonHolder>(this), action = std::move(action)]() -> QCoro::Task<> {
                std::exception_ptr failure;
                try {
                  co_await action();
                } catch (...) {
                  failure = std::current_exception();
                }
                if (self)
                  self->savingFinished();
                if (failure)
                  std::rethrow_exception(failure);
              })();
}

} // namespace ostrel
