#pragma once

#include <QString>

#include <stdexcept>

namespace ostrel {

// Base of the system's own failures: the message is kept as UTF-8 so that
// what() shows it, and as text for the screens.
class OstrelError : public std::runtime_error {
public:
  explicit OstrelError(const QString &message)
      : std::runtime_error(message.toStdString()), m_message(message) {}
  const QString &message() const noexcept { return m_message; }

private:
  QString m_message;
};

// A JSON value or database row that lacks a required key or holds a value of
// the wrong type for it.
class TypeFailure : public OstrelError {
public:
  using OstrelError::OstrelError;
};

// A broken invariant of the data layer, for example an unknown op type.
class StateError : public OstrelError {
public:
  using OstrelError::OstrelError;
};

} // namespace ostrel
