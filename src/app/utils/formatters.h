#pragma once

#include "platform/clock.h"
#include "shared/model/rows.h"
#include "shared/model/views.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ostrel {

class Replica;

// Dates and times, each in local time with two-digit fields on the 24-hour clock.

// "HH:mm".
QString formatTime(const QDateTime &time);
// "dd.MM.yyyy".
QString formatDate(const QDateTime &time);
// "dd.MM.yyyy, HH:mm"; the date alone when `skipTimeIfZero` and isZeroTime(time).
QString formatDateTime(const QDateTime &time, bool skipTimeIfZero = false);
// The local hour and minute are both 0; seconds do not count.
bool isZeroTime(const QDateTime &time);
// The local time with hour and minute set to 0; seconds and milliseconds stay.
QDateTime getDate(const QDateTime &time);

// When something last happened, by whole calendar days from the event's local
// date to now's: the time the same day (or later), `yesterdayWord` one day back,
// the weekday from `weekdayNames` (Monday first) two to six days back, else
// "dd.MM" in the same year or "dd.MM.yy".
QString lastActivityLabel(qint64 eventMs, qint64 nowMs, const QString &yesterdayWord,
                          const QStringList &weekdayNames);

// lastActivityLabel of many events against one now, whose local date is worked out once: a list
// labels every row at each reload.
class ActivityLabels {
public:
  ActivityLabels(qint64 nowMs, QString yesterdayWord, QStringList weekdayNames);
  QString of(qint64 eventMs) const;
  // Now's local date: the labels of another day differ.
  QDate today() const { return m_today; }

private:
  QDate m_today;
  QString m_yesterdayWord;
  QStringList m_weekdayNames;
};

// A task status's name in the active language; any other key as it stands.
QString localizedStatus(const QString &status);

// How long a device counts as online after its heartbeat (one comes every 60 s).
inline constexpr qint64 kDeviceOnlineMs = 180'000;

// A heartbeat row is given and younger than kDeviceOnlineMs.
bool isDeviceOnline(const std::optional<DeviceRow> &row, qint64 nowMs = Clock::system().nowMs());
// "онлайн" / "online" when `knownOnline` or the row is online, "не подключался" /
// "never connected" without a row, else "был в сети " / "last seen " and when.
QString devicePresenceText(const std::optional<DeviceRow> &row, bool knownOnline,
                           qint64 nowMs = Clock::system().nowMs());

// The name of a bot's owner from `replica`: the member's trimmed name, else its
// e-mail; none without a replica or such a member.
std::optional<QString> agentOwnerName(const QString &ownerId, const Replica *replica);
// The same from the app's replica while its data API exists.
std::optional<QString> agentOwnerName(const QString &ownerId);

using OwnerNameLookup = std::function<std::optional<QString>(const QString &ownerId)>;

// A person by name (else e-mail); a bot as "🤖 " + that, with its owner's name
// and `extra` in brackets when there are any.
QString displayName(
    const OstrelUser &user, const QString &extra = {},
    const OwnerNameLookup &ownerName = [](const QString &id) { return agentOwnerName(id); });

} // namespace ostrel
