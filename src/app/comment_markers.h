#pragma once

#include "shared/mcp_tools.h"
#include "shared/model/views.h"

#include <QString>

namespace ostrel {

// Whether the comment is a context card, and that card's body, by the bots' marker rules.
bool isContextCard(const CommentView &comment);
QString contextCardBody(const CommentView &comment);

} // namespace ostrel
