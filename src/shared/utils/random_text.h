#pragma once

#include <QRandomGenerator>
#include <QString>

namespace ostrel {

// A new idempotency key for a task created on the board: 10 characters drawn uniformly from
// A-Z, a-z and 0-9. It only tells requests apart, so no cryptographic strength is needed;
// tests pass a seeded generator.
QString generateRandomString(QRandomGenerator &random = *QRandomGenerator::global());

} // namespace ostrel
