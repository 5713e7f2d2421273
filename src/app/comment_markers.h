#pragma once

#include "shared/model/views.h"

#include <QString>

namespace ostrel {

// The agent engine's marker of a context card.
inline const QString kContextCardMarker = QStringLiteral("📌 Контекст");

// Until the agent engine's comment-marker rules land, the same rules here: a card begins with
// the marker; its body is the message without its first marker, trimmed.
bool isContextCardMessage(const QString &text);
QString contextCardBodyOf(const QString &text);

// Whether the comment is a context card, and that card's body.
bool isContextCard(const CommentView &comment);
QString contextCardBody(const CommentView &comment);

} // namespace ostrel
