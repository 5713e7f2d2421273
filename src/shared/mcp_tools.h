#pragma once

#include "shared/model/board_state.h"
#include "shared/model/views.h"
#include "shared/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace ostrel {

class LocalOstrel;

// One tool as "tools/list" announces it.
struct McpToolSpec {
  QString name;
  QString description;
  Json inputSchema;

  // {"name", "description", "inputSchema"}.
  Json toJson() const;
};

// The ten tools of a bot's MCP server, in the order "tools/list" gives them.
const std::vector<McpToolSpec> &mcpToolSpecs();

// The tracker's charter text, for "ostrel_guide".
using McpGuideSource = std::function<QString()>;
// The bot's own rules, or none.
using McpBotRules = std::function<std::optional<QString>()>;

// Waits for one tool to run as the bot `api` acts for and gives its "tools/call" result. Never
// fails: every failure, an unknown tool's included, is a result with "isError" true.
QCoro::Task<Json> callMcpTool(QString name, Json arguments, McpGuideSource guide, LocalOstrel &api,
                              McpBotRules botRules);

// --- Comment markers, shared by the tools, the bots' daemon and the screens ---

// A comment beginning with this is its task's context card.
inline constexpr QStringView kContextCardMarker = u"📌 Контекст";
// A comment beginning with this is a bot's progress comment.
inline constexpr QStringView kDraftPulseMarker = u"⏳ Готовлю ответ…";

bool isContextCardMessage(const QString &text);
// The card's body: the text without the first marker, trimmed.
QString contextCardBodyOf(const QString &text);
// The marker, a line feed and the body, the whole trimmed.
QString withContextCardMarker(const QString &body);
bool isDraftPulseMessage(const QString &text);

// --- Steps of the tools ---

// The argument as given (untrimmed) when it is text that is not blank; else OstrelError
// naming the argument.
QString mcpArg(const Json &arguments, const char *name);
// The success result holding `text`.
Json mcpText(const QString &text);
// The task that a task key ("ABC-12") or a task id names; OstrelError when neither finds one.
QCoro::Task<TaskView> mcpTaskByKey(LocalOstrel &api, QString key);
// The board of the project with this key; of the first candidate when the key is ambiguous.
QCoro::Task<BoardState> mcpBoardByKey(LocalOstrel &api, QString projectKey);

} // namespace ostrel
