#pragma once

#include <QString>

namespace ostrel::MetaKey {

// The keys of the replica's "meta" table, in one place: every part that reads or writes one
// names it from here.
inline const QString schemaVersion = QStringLiteral("schema_version");
// The member who owns the replica's account, and the e-mail the replica was filled for.
inline const QString ownerMemberId = QStringLiteral("owner_member_id");
inline const QString ownerEmail = QStringLiteral("owner_email");
// The sync's cursors: the last own op pushed and the service's watermark pulled.
inline const QString pushSeq = QStringLiteral("sync_push_seq");
inline const QString pullSeq = QStringLiteral("sync_pull_seq");
// Where the last compaction of the comments' ops left the log: its greatest seq and the push
// cursor it ran with.
inline const QString commentVacuum = QStringLiteral("comment_vacuum");
// The last device command this device has handled.
inline const QString deviceCmdWatermark = QStringLiteral("device_cmd_watermark");
// The bots' charter text.
inline const QString charter = QStringLiteral("charter");
// Followed by a new task's idempotency key; the value is the task's id.
inline const QString idempotencyPrefix = QStringLiteral("idem:");
// How far the local search index and the kept project activity were brought up to.
inline const QString searchIndexStamp = QStringLiteral("search_index");
inline const QString projectActivityStamp = QStringLiteral("project_activity");
// How far the kept unread figures were brought up to, and whom they count for.
inline const QString unreadCountersStamp = QStringLiteral("unread_counters");
inline const QString unreadCountersBasis = QStringLiteral("unread_counters_basis");

} // namespace ostrel::MetaKey
