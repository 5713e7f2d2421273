#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace ostrel {

// Instants in the system's local time, for a read that shows many of them. A QDateTime in local
// time re-reads the zone's settings for every value it is built from (tzset, which looks at the
// zone file each time); this reads them once, when it is made, and then takes each value's offset
// from the C library's zone rules. Each value has the date, time of day and offset from UTC that
// QDateTime::fromMSecsSinceEpoch(ms) gives, and carries that offset instead of the local spec.
class LocalTimes {
public:
  LocalTimes();

  QDateTime at(qint64 msSinceEpoch) const;
};

} // namespace ostrel
