/*
 * Builds the configuration that points a runner at the bot's own MCP server and writes it beside
 * the bot's config. Both JSON forms share one server entry and differ in the outer member and the
 * entry's type; for OpenCode a custom model provider may be merged into the same document before
 * it is written.
 */
#include "agent/mcp_setup.h"

#include "agent/owner_only_file.h"

#include <QFileInfo>

namespace ostrel {
namespace {

Json serverEntry(const char *type, const QString &serverUrl, const QString &token) {
  return {{"type", type},
          {"url", toJsonText(serverUrl + QStringLiteral("/mcp"))},
          {"headers", {{"Authorization", toJsonText(QStringLiteral("Bearer ") + token)}}}};
}

} // namespace

Json claudeMcpFile(const QString &serverUrl, const QString &token) {
  return {{"mcpServers", {{"ostrel", serverEntry("http", serverUrl, token)}}}};
}

Json openCodeMcpLayer(const QString &serverUrl, const QString &token) {
  return {{"mcp", {{"ostrel", serverEntry("remote", serverUrl, token)}}}};
}

Json mergeOpenCodeProvider(Json config, const QString &apiKey, const QString &baseURL, const QString &id,
                           const QStringList &models, const QString &name) {
  // One trailing slash goes, so a base ending in "/v1/" is stored with "/v1".
  const QString base = baseURL.endsWith(u'/') ? baseURL.chopped(1) : baseURL;
  Json providers = Json::object();
  // Other providers already in the configuration are kept; a "provider" that is no object is
  // replaced by a new one.
  if (const auto existing = config.find("provider"); existing != config.end() && existing->is_object())
    providers = *existing;

  Json options = {{"baseURL", toJsonText(base)}};
  if (!apiKey.isEmpty())
    options["apiKey"] = toJsonText(apiKey);
  Json entry = {
      {"npm", "@ai-sdk/openai-compatible"}, {"name", toJsonText(name)}, {"options", std::move(options)}};
  if (!models.isEmpty()) {
    Json listed = Json::object();
    for (const QString &model : models)
      listed[model.toStdString()] = Json::object();
    entry["models"] = std::move(listed);
  }
  providers[id.toStdString()] = std::move(entry);
  config["provider"] = std::move(providers);
  return config;
}

QCoro::Task<QString> writeBotMcpConfig(std::optional<QString> model, QString configPath,
                                       std::optional<ModelProvider> provider, QString runner,
                                       QString serverUrl, QString token) {
  const QString folder = QFileInfo(configPath).path();
  QString path;
  Json content;
  if (runner == u"opencode") {
    path = folder + QStringLiteral("/opencode.json");
    content = openCodeMcpLayer(serverUrl, token);
    if (provider && provider->kind == u"openai-compatible") {
      const QString modelName = model.value_or(QString()).trimmed();
      QStringList models = provider->models;
      // The bot's own model must be among the listed ones even when the provider's list lacks it;
      // a blank name adds nothing.
      if (!modelName.isEmpty() && !models.contains(modelName))
        models.append(modelName);
      content = mergeOpenCodeProvider(std::move(content), provider->apiKey, provider->baseURL, provider->id,
                                      models, provider->name);
    }
  } else {
    path = folder +
           (runner == u"codex" ? QStringLiteral("/codex-mcp.json") : QStringLiteral("/claude-mcp.json"));
    content = claudeMcpFile(serverUrl, token);
  }
  // The file holds the bearer token and, with OpenCode, perhaps a provider key, hence owner-only.
  writeOwnerOnlyFile(path, QByteArray::fromStdString(content.dump(2)));
  co_return path;
}

} // namespace ostrel
