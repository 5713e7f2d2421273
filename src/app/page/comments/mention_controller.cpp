/*
 * Tracks a text field's content and caret to offer members while a mention is typed. Each sync
 * looks for a mention token at the caret and, when it changes, refilters the members into
 * candidates; key then moves the selection or accepts one. The field's text is never edited here:
 * insert emits the replacement, and the resulting text and caret have to come back through sync.
 * The same member names drive the highlighter and the upgrade of mentions on Enter.
 */
#include "app/page/comments/mention_controller.h"

#include "app/theme/ostrel_theme.h"

#include <QJSValue>
#include <QQuickTextDocument>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextDocument>

#include <algorithm>

namespace ostrel {

// Draws the spans of `mentionSpans` in the accent colour, line by line: a mention never holds
// a line break, and a line's start is never a word character.
class MentionHighlighter : public QSyntaxHighlighter {
public:
  explicit MentionHighlighter(QTextDocument *document) : QSyntaxHighlighter(document) {
    m_format.setForeground(QColor::fromRgba(kAccent));
  }

  void setNames(const QStringList &names) {
    m_names = names;
    // New names do not alter the document, so Qt would not repaint existing lines without this.
    rehighlight();
  }

protected:
  void highlightBlock(const QString &text) override {
    for (const Span &span : mentionSpans(text, m_names))
      setFormat(int(span.start), int(span.end - span.start), m_format);
  }

private:
  QStringList m_names;
  QTextCharFormat m_format;
};

MentionCandidate MentionCandidate::of(const OstrelUser &user) {
  return {.id = user.id,
          .displayName = user.getNameOrEmail(),
          .insertName = user.getNameOrEmail().trimmed(),
          .bot = user.owner_id.has_value()};
}

MentionController::MentionController(QObject *parent) : QObject(parent) {}

MentionController::~MentionController() = default;

void MentionController::setDocument(QQuickTextDocument *document) {
  if (document == m_quickDocument)
    return;
  m_quickDocument = document;
  setTextDocument(document ? document->textDocument() : nullptr);
  emit documentChanged();
}

void MentionController::setTextDocument(QTextDocument *document) {
  // The destroyed handler runs during this delete, before a new pointer is stored, so it cannot
  // clear the new highlighter.
  delete m_highlighter;
  m_highlighter = nullptr;
  if (!document)
    return;
  // The document owns it: it goes with the field's document.
  m_highlighter = new MentionHighlighter(document);
  // The document may die before the controller; clearing the pointer keeps setNames from calling a
  // deleted highlighter.
  connect(m_highlighter, &QObject::destroyed, this, [this] { m_highlighter = nullptr; });
  m_highlighter->setNames(m_names);
}

void MentionController::setMembers(const QList<MentionCandidate> &members) {
  if (members == m_members)
    return;
  m_members = members;
  QStringList names;
  for (const MentionCandidate &member : m_members)
    names.append(member.displayName);
  setNames(names);
  // Runs even if the names are equal, since the candidates are copies of the members.
  updateCandidates();
  emit membersChanged();
}

void MentionController::setMembersValue(const QVariant &members) {
  if (members.metaType() == QMetaType::fromType<QList<MentionCandidate>>()) {
    setMembers(members.value<QList<MentionCandidate>>());
    return;
  }
  // A list that went through JavaScript: its items are the candidates.
  const QVariantList items = members.metaType() == QMetaType::fromType<QJSValue>()
                                 ? members.value<QJSValue>().toVariant().toList()
                                 : members.toList();
  QList<MentionCandidate> candidates;
  for (const QVariant &item : items) {
    if (item.metaType() == QMetaType::fromType<MentionCandidate>())
      candidates.append(item.value<MentionCandidate>());
  }
  setMembers(candidates);
}

void MentionController::setNames(const QStringList &names) {
  if (names == m_names)
    return;
  m_names = names;
  if (m_highlighter)
    m_highlighter->setNames(m_names);
  emit namesChanged();
}

void MentionController::sync(const QString &text, int caret) {
  // The first sync just records the starting text, so a prefilled field does not count as an edit.
  // While edited is emitted, the caret and token still hold their earlier values.
  if (m_synced && text != m_text) {
    m_text = text;
    emit edited(m_text);
  }
  m_text = text;
  m_synced = true;
  m_caret = caret;
  const std::optional<QString> token = caret < 0 ? std::nullopt : mentionToken(text, caret);
  // An unchanged token keeps the candidates and the user's selection.
  if (token == m_token)
    return;
  m_token = token;
  updateCandidates();
}

void MentionController::updateCandidates() {
  QList<MentionCandidate> candidates;
  if (m_token) {
    const QString token = m_token->toLower();
    for (const MentionCandidate &member : m_members) {
      // Case is ignored: the token "an" matches "Anna". An empty token matches every member.
      if (member.displayName.toLower().startsWith(token))
        candidates.append(member);
    }
  }
  m_candidates = std::move(candidates);
  // The old index could lie past the end of the new list.
  m_selected = 0;
  emit candidatesChanged();
  emit selectedChanged();
}

void MentionController::setSelected(int index) {
  m_selected = index;
  emit selectedChanged();
}

bool MentionController::key(int key, int modifiers) {
  const bool shift = modifiers & Qt::ShiftModifier;
  const qsizetype count = m_candidates.size();
  switch (key) {
  case Qt::Key_Return:
    // False leaves the key unhandled, for the caller to process.
    if (shift)
      return false;
    // The clamp here and the modulo below need a count above zero, so pickerShown must be false
    // when there are no candidates.
    if (pickerShown())
      insert(int(std::clamp<qsizetype>(m_selected, 0, count - 1)));
    else
      emit enterPressed(upgraded(m_text));
    return true;
  case Qt::Key_Down:
    if (!pickerShown())
      return false;
    setSelected(int((m_selected + 1) % count));
    return true;
  case Qt::Key_Up:
    if (!pickerShown())
      return false;
    // Adding count before subtracting avoids a negative remainder: with three candidates, index 0
    // wraps to (0 + 3 - 1) % 3 = 2.
    setSelected(int((m_selected + count - 1) % count));
    return true;
  default:
    return false;
  }
}

void MentionController::insert(int index) {
  if (!m_token || index < 0 || index >= m_candidates.size())
    return;
  // The token excludes its "@", hence the extra one: in "hi @an" with the caret at 6, 6 - 2 - 1 =
  // 3 is the position of "@".
  const qsizetype at = m_caret - m_token->size() - 1;
  // The text changed under the picker: nothing to replace.
  if (at < 0 || at >= m_text.size() || m_text.at(at) != QLatin1Char('@'))
    return;
  // The range runs from the "@" to the caret, so text after the caret stays.
  emit replaceRequested(int(at), m_caret,
                        QStringLiteral("@") + m_candidates.at(index).insertName + QLatin1Char(' '));
}

QString MentionController::upgraded(const QString &text) const {
  QList<MentionMember> pairs;
  for (const MentionCandidate &member : m_members)
    pairs.append({member.id, member.displayName});
  return upgradeMemberMentions(text, pairs);
}

} // namespace ostrel
