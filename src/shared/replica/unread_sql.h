#pragma once

// What the unread reads share: the conditions of an unread comment and a never-opened task, and
// their numbered parameters, the same numbers in every statement:
//   ?1 project id (or null, or the listed ids)   ?2 member id   ?3 ?4 ?5 the epoch's ms, counter,
//   device id   ?6 the comment-marker suffix "#c"   ?7 ... the statuses of unreadTaskCount
// Numbering them explicitly keeps the status values from ever being bound in place of the epoch's,
// wherever a fragment lands in the text.
#include "shared/replica/hlc.h"
#include "shared/replica/sqlite.h"

#include <QString>

#include <optional>
#include <vector>

// The task's open marker (r), comment marker (rc) and the member's live role in its project (pm).
// Their conditions stay in the ON clauses: moved to the WHERE clause they would turn the outer
// joins into inner ones. Each matches at most one row, so a task stays one row.
#define OSTREL_UNREAD_JOINS                                                                                  \
  " LEFT JOIN task_read r ON r.task_id = t.id"                                                               \
  " LEFT JOIN task_read rc ON rc.task_id = t.id || ?6"                                                       \
  " LEFT JOIN project_member pm ON pm.project_id = t.project_id AND pm.member_id = ?2 AND pm.deleted = 0"

// Comment c of task t is unread: rules on its creation version, never the current one, so an edit
// does not make an old comment unread again.
#define OSTREL_UNREAD_COMMENT                                                                                \
  "c.deleted = 0 AND c.author_id <> ?2"                                                                      \
  " AND (c.created_hlc_ms, c.created_hlc_counter, c.created_device_id) > (?3, ?4, ?5)"                       \
  " AND (rc.task_id IS NULL"                                                                                 \
  " OR (c.created_hlc_ms, c.created_hlc_counter, c.created_device_id) > (rc.hlc_ms, rc.hlc_counter, "        \
  "rc.device_id))"                                                                                           \
  " AND (pm.project_id IS NULL"                                                                              \
  " OR (c.created_hlc_ms, c.created_hlc_counter, c.created_device_id) > (pm.hlc_ms, pm.hlc_counter, "        \
  "pm.device_id))"

#define OSTREL_NEVER_OPENED                                                                                  \
  "(r.task_id IS NULL AND t.created_at > ?3 AND (pm.project_id IS NULL OR t.created_at > pm.hlc_ms)"         \
  " AND t.author_id <> ?2)"

// An unread comment that may mention the member; isMention decides.
#define OSTREL_MENTION_CANDIDATE                                                                             \
  OSTREL_UNREAD_COMMENT " AND (c.message LIKE '%@%' OR c.message LIKE '%/user/%')"

// Task t's never-opened flag and unread comments that may mention the member: each message as the
// hex of its bytes, joined by commas, so that any text comes back whole.
#define OSTREL_CARD_FRESH_AND_CANDIDATES                                                                     \
  " CASE WHEN " OSTREL_NEVER_OPENED " THEN 1 ELSE 0 END AS fresh,"                                           \
  " (SELECT group_concat(hex(c.message)) FROM comment c WHERE c.task_id = t.id "                             \
  "AND " OSTREL_MENTION_CANDIDATE ") AS candidates"

// Task t's unread count, then OSTREL_CARD_FRESH_AND_CANDIDATES.
#define OSTREL_CARD_UNREAD                                                                                   \
  " (SELECT COUNT(*) FROM comment c WHERE c.task_id = t.id AND " OSTREL_UNREAD_COMMENT                       \
  ") AS unread," OSTREL_CARD_FRESH_AND_CANDIDATES

namespace ostrel::unread_sql {

// ?1 to ?6, in their order.
std::vector<SqlValue> counterParams(const std::optional<QString> &first, const QString &memberId,
                                    const HlcVersion &epoch);

void bindAll(SqliteStatement &statement, const std::vector<SqlValue> &params);

// The unread-mention reads' rule: a link to the member, or their name when it is not blank.
bool isMention(const QString &message, const QString &memberId, const QString &name);

// Whether one of OSTREL_CARD_FRESH_AND_CANDIDATES's candidates (null: none) mentions the member.
bool anyMention(const SqliteStatement &row, int candidatesColumn, const QString &memberId,
                const QString &name);

} // namespace ostrel::unread_sql
