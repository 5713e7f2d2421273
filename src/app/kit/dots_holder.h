#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace ostrel {

// The state of DotsText: its text followed by 0 to 3 dots, one more every step
// (then none again) while it runs. Closing it stops the timer for good.
class DotsHolder : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY changed)
  Q_PROPERTY(int dotCount READ dotCount NOTIFY changed)
  Q_PROPERTY(QString shown READ shown NOTIFY changed)

public:
  static constexpr std::chrono::milliseconds kDotStep{400};

  // The step of holders made from QML; tests shorten it before a view loads.
  static void setDefaultStep(std::chrono::milliseconds step);
  static std::chrono::milliseconds defaultStep();

  explicit DotsHolder(QObject *parent = nullptr) : DotsHolder(defaultStep(), parent) {}
  DotsHolder(std::chrono::milliseconds step, QObject *parent = nullptr);
  ~DotsHolder() override { close(); }

  // The control is shown: the dots start moving.
  Q_INVOKABLE void start();
  // The control is gone: nothing moves or changes any more.
  Q_INVOKABLE void close();
  bool isClosed() const { return m_closed; }

  QString text() const { return m_text; }
  void setText(const QString &text);
  bool running() const { return m_running; }
  // A stopped holder shows its text without dots.
  void setRunning(bool running);
  int dotCount() const { return m_dotCount; }
  QString shown() const { return m_text + QString(m_dotCount, u'.'); }
  bool timerActive() const { return m_timer.isActive(); }

signals:
  void changed();

private:
  void step();
  void updateTimer();

  QTimer m_timer;
  QString m_text;
  int m_dotCount = 0;
  bool m_running = true;
  bool m_started = false;
  bool m_closed = false;
};

} // namespace ostrel
