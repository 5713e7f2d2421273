#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace ostrel {

// The coding-assistant conversation of each task of one bot, kept in "sessions.json" beside
// the bot's "config.json", so that a task's next run resumes it. No operation fails outward:
// problems are written to the standard error stream.
class SessionStore {
public:
  // The store of the bot whose "config.json" is at `configPath`; nothing is read yet.
  static SessionStore forConfig(const QString &configPath);

  const QString &path() const { return m_path; }

  // Reads the file; a missing, unreadable or malformed file leaves the store empty.
  QCoro::Task<> load();
  std::optional<QString> operator[](const QString &taskKey) const;
  // Stores the id (an existing key keeps its place) and rewrites the file.
  void put(const QString &taskKey, const QString &sessionId);
  // Drops the entry and rewrites the file.
  void remove(const QString &taskKey);

private:
  explicit SessionStore(QString path) : m_path(std::move(path)) {}
  void write(bool createFolder);

  QString m_path;
  QList<QPair<QString, QString>> m_entries; // in insertion order
};

} // namespace ostrel
