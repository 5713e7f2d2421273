#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

// One delete-account dialog: the text typed into its e-mail field, empty at first. Deletion is
// offered only for the account's e-mail exactly as it stands, case and spaces included.
class DeleteAccountHolder : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString accountEmail READ accountEmail WRITE setAccountEmail NOTIFY changed)
  Q_PROPERTY(QString typed READ typed NOTIFY changed)
  Q_PROPERTY(bool canDelete READ canDelete NOTIFY changed)

public:
  explicit DeleteAccountHolder(QObject *parent = nullptr) : QObject(parent) {}

  QString accountEmail() const { return m_accountEmail; }
  void setAccountEmail(const QString &email);
  QString typed() const { return m_typed; }
  bool canDelete() const { return !m_typed.isEmpty() && m_typed == m_accountEmail; }

  // Every change of the field.
  Q_INVOKABLE void setTyped(const QString &text);

signals:
  void changed();

private:
  QString m_accountEmail;
  QString m_typed;
};

} // namespace ostrel
