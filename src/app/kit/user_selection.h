#pragma once

#include "app/utils/formatters.h"
#include "shared/model/views.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace ostrel {

// How a candidate is listed: a person as "name (e-mail)" (or the one of the two that is set), a
// bot through its display name with its e-mail as the extra part.
QString userSuggestionLabel(const OstrelUser &user, const OwnerNameLookup &ownerName);
// The candidates whose e-mail or name holds the text, ignoring case, in the candidates' order.
QList<OstrelUser> userSuggestions(const QList<OstrelUser> &candidates, const QString &text);

// What the owner of an autocomplete field over users hears.
struct UserSelectionCallbacks {
  // A user chosen or matched alone by the text; none when the field holds only white space.
  std::function<void(const std::optional<OstrelUser> &)> selected;
  // Text that matches several candidates or none.
  std::function<void(const QString &)> typed;
  // Names a bot's owner in its label.
  OwnerNameLookup ownerName = [](const QString &id) { return agentOwnerName(id); };
};

// The autocomplete field over users behind UserSelectionWidget.qml: its rows are the suggestions
// for the text last edited. Its owner gives it the candidates and the selected user; the field
// reports each edit of its text and each tapped suggestion, and shows `selectedText` at the
// start and after a reset.
class UserSelection : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the holder that owns the field")
  Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectedChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  enum Role { UserIdRole = Qt::UserRole + 1, EmailRole, LabelRole };

  explicit UserSelection(UserSelectionCallbacks callbacks, QObject *parent = nullptr);

  // Replaces the candidates; the suggestions follow for the current text.
  void setCandidates(QList<OstrelUser> candidates);
  const QList<OstrelUser> &candidates() const { return m_candidates; }
  // The user the field shows at its start: by id among the candidates, none for none.
  void setSelected(const std::optional<QString> &userId);
  // The selected user's display name, or empty.
  QString selectedText() const;
  const QList<OstrelUser> &suggestions() const { return m_suggestions; }
  int count() const { return int(m_suggestions.size()); }

  // The user changed the field's text: new suggestions, then `selected` for a blank text or a
  // single matching candidate, else `typed`.
  Q_INVOKABLE void edit(const QString &text);
  // A tapped suggestion: `selected` with its user; returns the text the field shows now.
  Q_INVOKABLE QString choose(int row);
  // The field starts again from `selectedText`, with no callback.
  Q_INVOKABLE QString reset();

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  void selectedChanged();
  void countChanged();

private:
  void suggestFor(const QString &text);
  QString shownName(const OstrelUser &user) const;

  UserSelectionCallbacks m_callbacks;
  QList<OstrelUser> m_candidates;
  std::optional<QString> m_selectedId;
  QString m_text;
  QList<OstrelUser> m_suggestions;
};

} // namespace ostrel
