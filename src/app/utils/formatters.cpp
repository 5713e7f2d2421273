/*
 * Turns times, statuses, device presence and user names into the text the interface shows. Times
 * are converted to the local zone first, and relative labels count calendar days rather than spans
 * of 24 hours. `devicePresenceText` builds on `isDeviceOnline` and `lastActivityLabel`, and
 * `displayName` gets the owner's name through a lookup its caller passes in. Words in two
 * languages go through `pick` on each call and are not cached.
 */
#include "app/utils/formatters.h"

#include "app/l10n/app_localizations.h"
#include "app/local/local_mode.h"
#include "shared/replica/replica.h"

#include <QHash>

namespace ostrel {

QString formatTime(const QDateTime &time) {
  return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString formatDate(const QDateTime &time) {
  return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy"));
}

// With `skipTimeIfZero`, a time at local 00:00 is taken to mean "date only", so a real midnight
// also loses its time.
QString formatDateTime(const QDateTime &time, bool skipTimeIfZero) {
  if (skipTimeIfZero && isZeroTime(time))
    return formatDate(time);
  return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy, HH:mm"));
}

bool isZeroTime(const QDateTime &time) {
  const QTime local = time.toLocalTime().time();
  // Seconds are ignored on purpose: values from `getDate` keep theirs and still have to count as
  // having no time.
  return local.hour() == 0 && local.minute() == 0;
}

QDateTime getDate(const QDateTime &time) {
  const QDateTime local = time.toLocalTime();
  const QTime clock = local.time();
  // Clears hours and minutes only: 14:35:20.123 becomes 00:00:20.123, which `isZeroTime` accepts
  // as a bare date.
  return QDateTime(local.date(), QTime(0, 0, clock.second(), clock.msec()));
}

QString lastActivityLabel(qint64 eventMs, qint64 nowMs, const QString &yesterdayWord,
                          const QStringList &weekdayNames) {
  // For a single label. A list does better with one `ActivityLabels`, which works out today and
  // takes the words once.
  return ActivityLabels(nowMs, yesterdayWord, weekdayNames).of(eventMs);
}

// Today is fixed here, so an object kept past midnight goes on counting from the old day.
ActivityLabels::ActivityLabels(qint64 nowMs, QString yesterdayWord, QStringList weekdayNames)
    : m_today(QDateTime::fromMSecsSinceEpoch(nowMs).date()), m_yesterdayWord(std::move(yesterdayWord)),
      m_weekdayNames(std::move(weekdayNames)) {}

QString ActivityLabels::of(qint64 eventMs) const {
  const QDateTime event = QDateTime::fromMSecsSinceEpoch(eventMs);
  const QDate day = event.date();
  // Seen at 00:10, an event from 23:50 the evening before is 1 day back and reads "yesterday",
  // though only 20 minutes have passed.
  const qint64 days = day.daysTo(m_today);
  // Below 1 also covers an event dated after today, for instance from a clock running ahead; it
  // shows its time.
  if (days < 1)
    return event.toString(QStringLiteral("HH:mm"));
  if (days == 1)
    return m_yesterdayWord;
  // Stops at 6, as 7 days back would carry the same weekday name as today. `dayOfWeek` is 1 for
  // Monday, so the list starts with Monday; a missing entry gives an empty string.
  if (days <= 6)
    return m_weekdayNames.value(day.dayOfWeek() - 1);
  // On 5 January 2025 an event of 20 December 2024 reads "20.12.24"; within the same year the year
  // is left out.
  return event.toString(day.year() == m_today.year() ? QStringLiteral("dd.MM") : QStringLiteral("dd.MM.yy"));
}

QString localizedStatus(const QString &status) {
  struct Names {
    const char16_t *ru;
    const char16_t *en;
  };
  // Built once with both languages; the choice is made per call below. The pointers refer to
  // string literals, which live as long as the program.
  static const QHash<QString, Names> names{
      {QStringLiteral("open"), {u"Открыт", u"Open"}},
      {QStringLiteral("in_progress"), {u"В работе", u"In progress"}},
      {QStringLiteral("solved"), {u"Решен", u"Solved"}},
      {QStringLiteral("backlog"), {u"Бэклог", u"Backlog"}},
      {QStringLiteral("closed"), {u"Архив", u"Archive"}},
      {QStringLiteral("declined"), {u"Отклонена", u"Declined"}},
      {QStringLiteral("idea"), {u"Идеи", u"Ideas"}},
      {QStringLiteral("need_info"), {u"Требуется информация", u"Need info"}},
  };
  // A status missing from the table is shown as its raw key instead of an empty label.
  const auto found = names.constFind(status);
  if (found == names.constEnd())
    return status;
  return pick(QString::fromUtf16(found->ru), QString::fromUtf16(found->en));
}

bool isDeviceOnline(const std::optional<DeviceRow> &row, qint64 nowMs) {
  // The limit itself already counts as offline. A row stamped later than `nowMs` gives a negative
  // age and counts as online.
  return row && nowMs - row->hlcMs < kDeviceOnlineMs;
}

QString devicePresenceText(const std::optional<DeviceRow> &row, bool knownOnline, qint64 nowMs) {
  // Checked before the row, so a device known to be online reads as such even with an old row or
  // none. Past the next check the row is certain to exist.
  if (knownOnline || isDeviceOnline(row, nowMs))
    return pick(QStringLiteral("онлайн"), QStringLiteral("online"));
  if (!row)
    return pick(QStringLiteral("не подключался"), QStringLiteral("never connected"));
  // Monday first and without spaces after the commas, because `ActivityLabels` picks by position
  // and the parts are used as they are.
  const QString weekdays =
      pick(QStringLiteral("пн,вт,ср,чт,пт,сб,вс"), QStringLiteral("Mo,Tu,We,Th,Fr,Sa,Su"));
  return pick(QStringLiteral("был в сети "), QStringLiteral("last seen ")) +
         lastActivityLabel(row->hlcMs, nowMs, pick(QStringLiteral("вчера"), QStringLiteral("yesterday")),
                           weekdays.split(u','));
}

std::optional<QString> agentOwnerName(const QString &ownerId, const Replica *replica) {
  if (!replica)
    return std::nullopt;
  const std::optional<MemberRow> member = replica->member(ownerId);
  if (!member)
    return std::nullopt;
  // A name of nothing but spaces counts as missing and gives way to the email.
  const QString name = member->name.trimmed();
  if (!name.isEmpty())
    return name;
  return member->email;
}

std::optional<QString> agentOwnerName(const QString &ownerId) {
  const LocalMode &mode = LocalMode::instance();
  // Without an api the replica is not consulted, and the owner stays unknown.
  return agentOwnerName(ownerId, mode.api() ? mode.replica() : nullptr);
}

// A user with an owner is shown as a bot: base "Helper", owner "Owner" and extra "laptop" give "🤖
// Helper (Owner, laptop)". Without an owner id the plain name is returned and `extra` is dropped.
QString displayName(const OstrelUser &user, const QString &extra, const OwnerNameLookup &ownerName) {
  const QString base = user.getNameOrEmail();
  if (!user.owner_id)
    return base;
  QStringList additions;
  // An unknown or empty owner name is skipped, which avoids empty brackets or a stray comma.
  if (const std::optional<QString> owner = ownerName(*user.owner_id); owner && !owner->isEmpty())
    additions << *owner;
  if (!extra.isEmpty())
    additions << extra;
  const QString bot = QStringLiteral("🤖 ") + base;
  return additions.isEmpty() ? bot : bot + QStringLiteral(" (") + additions.join(QStringLiteral(", ")) + u')';
}

} // namespace ostrel
