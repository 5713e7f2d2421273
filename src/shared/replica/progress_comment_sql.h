#pragma once

// A bot's progress comment: its message begins with LocalOstrel::progressCommentMarker. The partial
// index of such comments and the read of a bot's drafts name this same text, which is what lets
// the planner use the index.
#define OSTREL_PROGRESS_COMMENT "message LIKE '⏳ Готовлю ответ…%'"
