#pragma once

// What the benchmarks share: their size switch and the task operation they generate.
#include "shared/model/rows.h"
#include "shared/replica/ops.h"
#include "shared/replica/ulid.h"

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <vector>

namespace ostrel::bench {

// The monotonic clock in milliseconds, for spans that a benchmark's own timer does not cover.
inline double wallMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The middle of the values (the upper one of an even count); 0 for none.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The tiny size CI runs each benchmark once with.
inline bool tiny() {
  return qEnvironmentVariableIntValue("OSTREL_BENCH_TINY") == 1;
}

// The workspace size in tasks: 200 on the tiny size, else OSTREL_BENCH_TASKS when set (the reads
// are compared at 1000, 10000 and 50000), else `standard`.
inline int taskCount(int standard = 10'000) {
  if (tiny())
    return 200;
  const int chosen = qEnvironmentVariableIntValue("OSTREL_BENCH_TASKS");
  return chosen > 0 ? chosen : standard;
}

// Resident memory of this process, in MB: all of it, and the part that maps files (the replica's
// pages read through its memory map among them).
struct Resident {
  double all = 0;
  double files = 0;
};

inline Resident resident() {
  QFile status(QStringLiteral("/proc/self/status"));
  Resident figures;
  if (!status.open(QIODevice::ReadOnly))
    return figures;
  for (const QByteArray &line : status.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 2)
      continue;
    if (fields[0] == "VmRSS:")
      figures.all = fields[1].toDouble() / 1024;
    else if (fields[0] == "RssFile:")
      figures.files = fields[1].toDouble() / 1024;
  }
  return figures;
}

// A task as a person writes it: a Russian title and a few paragraphs, stamped by `device`.
inline Op taskOp(int n, const QString &device) {
  TaskRow task;
  task.id = newUlid();
  task.projectId = QStringLiteral("01HZPROJECT0000000000000000");
  task.status = QStringLiteral("open");
  task.authorId = QStringLiteral("01HZAUTHOR00000000000000000");
  task.performerId = QStringLiteral("01HZPERFORMER00000000000000");
  task.title = QStringLiteral("Задача номер %1: поправить экран доски").arg(n);
  task.description =
      QStringLiteral("Когда карточку перетаскивают в другую колонку, счётчик не обновляется. "
                     "Нужно перечитать доску после каждой смены статуса.\n\n- [ ] проверить\n- [ ] "
                     "исправить\n- [ ] написать тест")
          .repeated(2);
  task.createdAt = 1'700'000'000'000 + n;
  task.setVersion({1'700'000'000'000 + n, 0}, device);
  return OpFromRow::toOp(task, QLatin1String(OpType::upsertTask), task.authorId, newUlid());
}

// The result of a call that completes without waiting; no event is handled meanwhile.
template <typename T> T ready(QCoro::Task<T> &&task) {
  std::optional<T> result;
  auto take = [&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); };
  auto runner = take();
  if (!result)
    throw std::runtime_error("the call did not complete at once");
  return std::move(*result);
}

// `row` as pulled from `device`, stamped at the fixed base time with `counter`.
template <typename Row>
Op pulledOp(Row row, const char *opType, qint64 counter, const QString &device, const QString &author) {
  row.setVersion({1'700'000'000'000, counter}, device);
  return OpFromRow::toOp(row, QLatin1String(opType), author, newUlid());
}

// The owner and one bot of the owner, and a project `key` with both as its leads, as pulled
// from `device`; `counter` counts on.
inline std::vector<Op> ownerBotProject(const QString &owner, const QString &bot, const QString &projectId,
                                       const QString &key, const QString &device, qint64 &counter) {
  std::vector<Op> ops;
  for (const QString &id : {owner, bot}) {
    MemberRow member;
    member.id = id;
    member.kind = id == owner ? QStringLiteral("human") : QStringLiteral("agent");
    member.name = id == owner ? QStringLiteral("Владелец") : QStringLiteral("Бот");
    member.isOwner = id == owner;
    if (id == bot)
      member.owner = owner;
    ops.push_back(pulledOp(member, OpType::setMember, ++counter, device, owner));
  }
  ProjectRow project;
  project.id = projectId;
  project.key = key;
  project.name = QStringLiteral("Проект");
  project.createdAt = 1'700'000'000'000;
  ops.push_back(pulledOp(project, OpType::upsertProject, ++counter, device, owner));
  for (const QString &memberId : {owner, bot}) {
    ProjectMemberRow membership;
    membership.projectId = projectId;
    membership.memberId = memberId;
    membership.role = QStringLiteral("lead");
    ops.push_back(pulledOp(membership, OpType::setProjectMember, ++counter, device, owner));
  }
  return ops;
}

} // namespace ostrel::bench
