#pragma once

#include <QString>

#include <functional>

namespace ostrel {

// What the screens tell the user, drawn by the app's overlay.
class Feedback {
public:
  virtual ~Feedback() = default;

  // A modal message with one "ОК" / "OK" button; returns at once.
  virtual void alert(const QString &title, const QString &text) = 0;
  // A short notice at the bottom of the window for 2 s; needs no screen.
  virtual void notice(const QString &text) = 0;
  // A modal yes/no question; "Да" / "Yes" closes it, then calls `onYes`.
  virtual void confirm(const QString &title, const QString &details, std::function<void()> onYes) = 0;
};

} // namespace ostrel
