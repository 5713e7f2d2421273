#pragma once

#include <QString>

namespace ostrel {

// Until the interface languages land: Russian.
inline QString pick(const QString &ru, const QString &) {
  return ru;
}

} // namespace ostrel
