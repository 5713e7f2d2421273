#pragma once

#include "shared/model/views.h"
#include "shared/utils/mentions.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QTextDocument;

namespace ostrel {

class MentionHighlighter;

// One member the mention field offers: the id its mention link names, the display name that
// matching and marking use (the name as stored, else the e-mail), the text inserted for it (the
// name trimmed, else the e-mail) and whether it is a bot.
struct MentionCandidate {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString displayName MEMBER displayName)
  Q_PROPERTY(QString insertName MEMBER insertName)
  Q_PROPERTY(bool bot MEMBER bot)

public:
  QString id;
  QString displayName;
  QString insertName;
  bool bot = false;

  static MentionCandidate of(const OstrelUser &user);
  bool operator==(const MentionCandidate &) const = default;
};

// What the comment input does beside plain typing: it follows the text and caret for an
// "@" token, offers the members whose display names begin with it, inserts the chosen one,
// handles Enter and the arrows while the picker is shown, marks the known mentions in the
// accent colour and, on Enter without the picker, hands the text on with its mentions turned
// into member links. The text itself stays in the QML TextArea, which reports each change
// through `sync` and applies each `replaceRequested`.
class MentionController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
  // MentionCandidate values, as the comment thread's holder gives them.
  Q_PROPERTY(QVariant members READ membersValue WRITE setMembersValue NOTIFY membersChanged)
  Q_PROPERTY(QStringList names READ names WRITE setNames NOTIFY namesChanged)
  Q_PROPERTY(bool pickerShown READ pickerShown NOTIFY candidatesChanged)
  Q_PROPERTY(QList<ostrel::MentionCandidate> candidates READ candidates NOTIFY candidatesChanged)
  Q_PROPERTY(int selected READ selected NOTIFY selectedChanged)

public:
  explicit MentionController(QObject *parent = nullptr);
  ~MentionController() override;

  QQuickTextDocument *document() const { return m_quickDocument; }
  // The TextArea's document, whose mentions are marked from now on.
  void setDocument(QQuickTextDocument *document);
  // The same for a plain document.
  void setTextDocument(QTextDocument *document);

  const QList<MentionCandidate> &members() const { return m_members; }
  // The members in the order they are offered; `names` follows their display names.
  void setMembers(const QList<MentionCandidate> &members);
  QVariant membersValue() const { return QVariant::fromValue(m_members); }
  void setMembersValue(const QVariant &members);
  const QStringList &names() const { return m_names; }
  // Kept, without redrawing, when equal item by item to the current list.
  void setNames(const QStringList &names);

  bool pickerShown() const { return !m_candidates.isEmpty(); }
  const QList<MentionCandidate> &candidates() const { return m_candidates; }
  int selected() const { return m_selected; }
  const std::optional<QString> &token() const { return m_token; }
  const QString &text() const { return m_text; }

  // The field's text and caret after any change; a negative caret (a selection) has no token.
  Q_INVOKABLE void sync(const QString &text, int caret);
  // A key going down: true when it was taken (the field then does nothing with it).
  Q_INVOKABLE bool key(int key, int modifiers);
  // Inserts the candidate at `index` over the typed token.
  Q_INVOKABLE void insert(int index);
  // The text with every typed mention of a member turned into that member's link.
  Q_INVOKABLE QString upgraded(const QString &text) const;

signals:
  void documentChanged();
  void membersChanged();
  void namesChanged();
  void candidatesChanged();
  void selectedChanged();
  // The text differs from the one reported last.
  void edited(const QString &text);
  // Enter without the picker: the text to send, mentions upgraded.
  void enterPressed(const QString &text);
  // The field replaces [start, end) by `text` and puts the caret after it.
  void replaceRequested(int start, int end, const QString &text);

private:
  void updateCandidates();
  void setSelected(int index);

  QPointer<QQuickTextDocument> m_quickDocument;
  MentionHighlighter *m_highlighter = nullptr;
  QList<MentionCandidate> m_members;
  QStringList m_names;
  QList<MentionCandidate> m_candidates;
  std::optional<QString> m_token;
  QString m_text;
  int m_caret = 0;
  bool m_synced = false;
  int m_selected = 0;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::MentionCandidate)
