#pragma once

#include "app/l10n/app_localizations.h"

namespace ostrel::test {

// The language of one case, given back at its end.
class Language {
public:
  explicit Language(bool ru) : m_was(ActiveLocalizations::instance().ru()) {
    ActiveLocalizations::instance().setRu(ru);
  }
  ~Language() { ActiveLocalizations::instance().setRu(m_was); }

private:
  bool m_was;
};

} // namespace ostrel::test
