/*
 * Keeps the task-to-conversation pairs in memory and mirrors them to one JSON file. `load` fills
 * the list once, lookups read only memory, and each change rewrites the whole file. A failed write
 * is only reported, so the change then lasts as long as this object.
 */
#include "agent/sessions.h"

#include "agent/owner_only_file.h"
#include "shared/utils/errors.h"
#include "shared/utils/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace ostrel {

namespace {

void toStderr(const QString &line) {
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stderr);
}

} // namespace

SessionStore SessionStore::forConfig(const QString &configPath) {
  return SessionStore(QFileInfo(configPath).path() + QStringLiteral("/sessions.json"));
}

QCoro::Task<> SessionStore::load() {
  // Cleared first, so every early exit below leaves an empty store and not the entries of an
  // earlier load.
  m_entries.clear();
  QFile file(m_path);
  if (!file.exists())
    co_return;
  try {
    if (!file.open(QIODevice::ReadOnly))
      throw OstrelError(file.errorString());
    const Json decoded = Json::parse(file.readAll().toStdString());
    // Valid JSON of another kind, such as an array, counts as empty and is not reported.
    if (!decoded.is_object())
      co_return;
    // Collected aside and moved in at the end: one value that is not a string rejects the whole
    // file, so no half-read list is kept.
    QList<QPair<QString, QString>> entries;
    for (const auto &[key, value] : decoded.items()) {
      if (!value.is_string())
        throw OstrelError(QStringLiteral("значение \"%1\" — не строка").arg(QString::fromStdString(key)));
      entries.append({QString::fromStdString(key), fromJsonText(value)});
    }
    m_entries = std::move(entries);
  } catch (const std::exception &error) {
    toStderr(QStringLiteral("Сессии не прочитались (") + m_path + QStringLiteral("), стартуем холодно: ") +
             QString::fromUtf8(error.what()));
  }
}

std::optional<QString> SessionStore::operator[](const QString &taskKey) const {
  for (const auto &[key, id] : m_entries)
    if (key == taskKey)
      return id;
  return std::nullopt;
}

void SessionStore::put(const QString &taskKey, const QString &sessionId) {
  auto found = std::find_if(m_entries.begin(), m_entries.end(),
                            [&](const auto &entry) { return entry.first == taskKey; });
  if (found != m_entries.end())
    found->second = sessionId;
  else
    m_entries.append({taskKey, sessionId});
  // Only storing may create the folder; `remove` passes false, so dropping an entry does not bring
  // back a folder that was deleted.
  write(true);
}

void SessionStore::remove(const QString &taskKey) {
  m_entries.removeIf([&](const auto &entry) { return entry.first == taskKey; });
  write(false);
}

void SessionStore::write(bool createFolder) {
  try {
    Json object = Json::object();
    for (const auto &[key, id] : m_entries)
      object[key.toStdString()] = id.toStdString();
    if (createFolder && !QDir().mkpath(QFileInfo(m_path).path()))
      throw OstrelError(QStringLiteral("каталог не создаётся"));
    // The ids resume conversations that may hold the owner's code: owner-only like the other files.
    writeOwnerOnlyFile(m_path, QByteArray::fromStdString(object.dump(2)));
  } catch (const std::exception &error) {
    toStderr(QStringLiteral("Сессия не сохранилась (") + m_path + QStringLiteral("): ") +
             QString::fromUtf8(error.what()));
  }
}

} // namespace ostrel
