#pragma once

#include "app/kit/feedback.h"

#include <QStringList>

#include <functional>

namespace ostrel::test {

// Records what the screens tell the user; a confirmation waits for the test's answer.
class RecordingFeedback final : public Feedback {
public:
  void alert(const QString &title, const QString &text) override {
    shown << QStringLiteral("alert ") + title + QStringLiteral(" | ") + text;
  }
  void notice(const QString &text) override { shown << QStringLiteral("notice ") + text; }
  void confirm(const QString &title, const QString &details, std::function<void()> onYes) override {
    shown << QStringLiteral("confirm ") + title + QStringLiteral(" | ") + details;
    m_onYes = std::move(onYes);
  }

  bool confirming() const { return bool(m_onYes); }
  // "Да": the dialog closes, then its action runs.
  void answerYes() {
    auto onYes = std::exchange(m_onYes, nullptr);
    shown << QStringLiteral("closed");
    onYes();
  }

  QStringList shown;

private:
  std::function<void()> m_onYes;
};

} // namespace ostrel::test
