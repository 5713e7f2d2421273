#pragma once

#include "shared/replica/replica.h"

#include <QString>

#include <optional>

// Small steps that the parts of LocalOstrel share; not part of its API.
namespace ostrel::local_ostrel {

// Empty or only blanks; no text at all counts as blank.
inline bool isBlank(const QString &text) {
  return text.trimmed().isEmpty();
}
inline bool isBlank(const std::optional<QString> &text) {
  return !text || isBlank(*text);
}

// A member's name and email alone, read without the rest of its row: the unread counts need their
// viewer's on every change.
struct MemberNaming {
  QString name;
  std::optional<QString> email;
};
inline std::optional<MemberNaming> memberNaming(const Replica &replica, const QString &memberId) {
  SqliteStatement select = replica.db().prepare("SELECT name, email FROM member WHERE id = ?");
  select.bind(1, memberId);
  if (!select.step())
    return std::nullopt;
  return MemberNaming{select.columnText(0),
                      select.isNull(1) ? std::nullopt : std::optional<QString>(select.columnText(1))};
}

} // namespace ostrel::local_ostrel
