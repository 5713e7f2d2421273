#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace ostrel {

// A task key split at its last "-": "MY-TEAM-7" is project key "MY-TEAM" and number 7.
struct TaskKey {
  QString projectKey;
  std::optional<int> number; // none when the part after the last "-" is not a decimal int
  bool operator==(const TaskKey &) const = default;
};

// Never fails: a key without "-" or with an unreadable number (empty, letters, too large for
// an int) gives the project key and no number.
TaskKey parseTaskKey(const QString &key);

// The number a view shows for a task's project order: none for a task without one or with one
// outside int, which no task key could name (parseTaskKey reads none for it either).
std::optional<int> shownTaskNumber(std::optional<qint64> projectOrder);

// 2 to 15 characters, each A to Z or 0 to 9.
bool isValidProjectKey(const QString &key);

// Not empty and only A to Z and 0 to 9, of any length.
bool hasProjectKeyAlphabet(const QString &key);

// True when the instant a is not later than the instant b.
bool leastOrEqualDates(const QDateTime &a, const QDateTime &b);

} // namespace ostrel
