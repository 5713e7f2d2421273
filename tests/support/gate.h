#pragma once

#include <QObject>

namespace ostrel::test {

// Holds a test's fake step until the test opens it. A signal of its own: QCoro's signal awaiter
// hands a private signal's QPrivateSignal tag (a timer's timeout, say) to its queued slot as a
// null reference, which the sanitizer build reports.
class Gate : public QObject {
  Q_OBJECT
public:
  void open() { emit opened(); }
signals:
  void opened();
};

} // namespace ostrel::test
