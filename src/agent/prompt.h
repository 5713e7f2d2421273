#pragma once

#include "agent/repo_catalog.h"
#include "shared/local_ostrel.h"
#include "shared/model/views.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ostrel {

// The body of a task's newest context card, of any author.
class ContextCard {
public:
  explicit ContextCard(LocalOstrel &api) : m_api(api) {}
  QCoro::Task<std::optional<QString>> get(QString taskId);

private:
  LocalOstrel &m_api;
};

// The owner's comments since the bot's last comment, newest first (`comments` newest first).
QList<CommentView> messagesSinceLastAnswer(const QList<CommentView> &comments, const QString &agentId,
                                           const QString &ownerId);

// The messages that wait for the bot's answer: the queued texts, each named by the author of a
// comment with that text; without texts, the owner's messages since the bot's last comment.
QString renderNewMessages(const std::optional<QStringList> &texts, const QList<CommentView> &comments,
                          const QString &agentId, const QString &ownerId);

// The workspace lines for a working folder that is no Git repository.
QString workspaceSection(const QString &folder, const QList<RepoCandidate> &catalog, const QString &runFolder,
                         const QString &branch);
// The workspace line of a run in a worktree of the working folder's repository.
QString worktreeLine(const QString &folder, const QString &branch);

// What one prompt is made of, once everything has been read.
struct PromptParts {
  QString charter;
  std::optional<QString> rules;
  QString taskKey;
  QString title;
  QString description;
  bool performerIsBot = false;
  std::optional<QString> card;
  QString digest;
  QString messages;
  QStringList fileLines;
  QString workspaceLines;
};

QString renderPrompt(const PromptParts &parts);

// Everything a prompt reads beyond the task; `takeQueued` takes the task's queued texts out of
// the daemon's queue and is called only once every read has succeeded.
struct PromptSource {
  QString charter;
  std::function<std::optional<QString>()> botRules;
  QString agentId;
  QString ownerId;
  std::optional<qint64> contextTokens;
  std::function<std::optional<QStringList>()> takeQueued;
};

// Reads the card, the digest and the comments, and renders the run's first message. The run's
// own progress comment (`progressCommentId`) is not taken for the bot's last answer.
QCoro::Task<QString> buildPrompt(LocalOstrel &api, PromptSource source, TaskView task, QString taskKey,
                                 QString workspaceLines, QStringList fileLines, QString progressCommentId);

} // namespace ostrel
