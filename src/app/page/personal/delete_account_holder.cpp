/*
 * Holds the two texts that canDelete compares, and signals a change only when one of them really
 * differs.
 */
#include "app/page/personal/delete_account_holder.h"

namespace ostrel {

void DeleteAccountHolder::setAccountEmail(const QString &email) {
  if (m_accountEmail == email)
    return;
  m_accountEmail = email;
  emit changed();
}

void DeleteAccountHolder::setTyped(const QString &text) {
  if (m_typed == text)
    return;
  m_typed = text;
  emit changed();
}

} // namespace ostrel
