/*
 * Turns a task list into one text in a single pass, keeping the given order. Each task gets a
 * header line; body then picks a description and recent comments under a character allowance that
 * shrinks from task to task, and buildProjectContext adds them only if the shared token budget
 * still covers their cost. Headers are not charged, so even a zero budget lists every task.
 */
#include "shared/project_context.h"

#include <QStringList>

#include <algorithm>

namespace ostrel {
namespace {

// Characters of body per task: the first task gets the most, each later one a fifth less,
// never below the floor.
constexpr int kFirstAllowance = 2000;
constexpr int kAllowanceFloor = 300;
constexpr int kUnitsPerToken = 3;

const QString kNone = QStringLiteral("—");

// Integer steps run 2000, 1600, 1280, 1024, 819 and so on, until four fifths would fall below 300.
int nextAllowance(int allowance) {
  return std::max(allowance * 4 / 5, kAllowanceFloor);
}

qsizetype tokenCost(const QString &text) {
  return (text.size() + kUnitsPerToken - 1) / kUnitsPerToken;
}

QString dateText(const QDateTime &time) {
  if (!time.isValid())
    return kNone;
  return time.toString(Qt::ISODate).left(10);
}

QString headerLine(const ContextTask &task) {
  QString line = QStringLiteral("- [") + task.status + QStringLiteral("] ") + dateText(task.created) + u' ' +
                 task.title + QStringLiteral("(id=") + task.id + QStringLiteral(", автор: ") +
                 task.authorName.value_or(kNone) + QStringLiteral(", исполнитель: ") +
                 task.performerName.value_or(kNone);
  if (task.deadline)
    line += QStringLiteral(", до: ") + dateText(*task.deadline);
  return line + u')';
}

// The newest comments that fit in `room` characters, oldest first, after a line that counts
// the older ones left out; empty when not even the newest fits.
QString threadTail(const QList<ContextComment> &comments, qsizetype room) {
  if (comments.isEmpty() || room <= 0)
    return {};
  QStringList lines;
  for (const ContextComment &comment : comments)
    lines << comment.author + QStringLiteral(": ") + comment.message;

  qsizetype first = lines.size() - 1;
  qsizetype total = lines.last().size();
  if (total > room)
    return {};
  // The extra 1 is the newline that join puts between lines: with sizes 5, 4, 3 and room 8, the
  // last two take 3 + 1 + 4 = 8 and the first stays hidden.
  while (first > 0 && total + 1 + lines[first - 1].size() <= room) {
    --first;
    total += 1 + lines[first].size();
  }
  const QString taken = lines.mid(first).join(u'\n');
  if (first == 0)
    return taken;
  return QStringLiteral("…(") + QString::number(first) + QStringLiteral(" старых скрыто)\n") + taken;
}

QString body(const ContextTask &task, int allowance) {
  QStringList parts;
  qsizetype used = 0;
  const QString description = task.description.trimmed();
  // A description over the allowance is left out whole, never cut, and the comments then get the
  // full allowance.
  if (!description.isEmpty() && description.size() <= allowance) {
    parts << description;
    used = description.size();
  }
  const QString tail = threadTail(task.comments, allowance - used);
  if (!tail.isEmpty())
    parts << tail;
  return parts.join(QStringLiteral("\n\n"));
}

} // namespace

QString buildProjectContext(const QList<ContextTask> &tasks, int tokenBudget) {
  QStringList entries;
  int allowance = kFirstAllowance;
  qint64 remainingTokens = tokenBudget;
  for (const ContextTask &task : tasks) {
    QString entry = headerLine(task);
    const QString text = body(task, allowance);
    allowance = nextAllowance(allowance);
    // A body that costs too much is skipped without ending the loop, so a shorter later one can
    // still fit.
    if (!text.isEmpty() && tokenCost(text) <= remainingTokens) {
      remainingTokens -= tokenCost(text);
      entry += QStringLiteral("\n  ") + QString(text).replace(u'\n', QStringLiteral("\n  "));
    }
    entries << entry;
  }
  return entries.join(u'\n');
}

} // namespace ostrel
