#pragma once

#include <QObject>

namespace ostrel {

// The base of every screen's state holder: a screen counts as shown while its holder lives
// unclosed. Closing cancels the holder's work first; nothing is emitted after it.
class ScreenHolder : public QObject {
  Q_OBJECT

public:
  explicit ScreenHolder(QObject *parent = nullptr) : QObject(parent) {}

  // Cancels the work once; later calls do nothing.
  Q_INVOKABLE void close() {
    if (m_closed)
      return;
    m_closed = true;
    cancelWork();
  }
  bool isClosed() const { return m_closed; }

protected:
  // Disconnects subscriptions and stops timers.
  virtual void cancelWork() {}

private:
  bool m_closed = false;
};

} // namespace ostrel
