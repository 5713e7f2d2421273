/*
 * Feeds a JSON list of accounts into the store through its ordinary calls: the account is found by
 * e-mail, then its token, name and ops follow under the id that gave. Parts an entry lacks are
 * skipped, while an unreadable file or a throwing store call ends the import. Renaming the file is
 * the last step, so an import that threw is tried again from the start on the next call.
 */
#include "dev_service/accounts_import.h"
#include "fake_service/json_fields.h"

#include "dev_service/dev_store.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace ostrel::dev {
namespace {

using test::textOf;

// Ops are moved in pushes of this many, each its own transaction.
constexpr size_t kImportBatch = 2000;

} // namespace

void importAccountsJson(DevStore &store, const QString &folder) {
  QFile file(QDir(folder).filePath(QStringLiteral("accounts.json")));
  if (!file.exists())
    return;
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + file.fileName().toStdString());
  const QByteArray text = file.readAll();
  file.close();
  const Json saved = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
  // Parsing without exceptions gives a discarded value for malformed text, which is no array
  // either, so this test covers both cases.
  if (!saved.is_array())
    throw std::runtime_error(file.fileName().toStdString() + " is not a list of accounts");
  for (const Json &entry : saved) {
    if (!entry.is_object())
      continue;
    const qint64 account = store.accountFor(textOf(entry, "email"));
    if (const QString token = textOf(entry, "token"); !token.isEmpty())
      store.keepToken(account, token);
    if (entry.contains("user") && entry["user"].is_object()) {
      if (const QString name = textOf(entry["user"], "name"); !name.isEmpty())
        store.rename(account, name);
    }
    if (!entry.contains("ops") || !entry["ops"].is_array())
      continue;
    const Json &ops = entry["ops"];
    // With 4500 ops the pushes hold 2000, 2000 and 500; an empty list pushes nothing.
    for (size_t first = 0; first < ops.size(); first += kImportBatch) {
      Json batch = Json::array();
      for (size_t i = first; i < std::min(ops.size(), first + kImportBatch); ++i)
        batch.push_back(ops[i]);
      store.push(account, batch);
    }
  }
  const QString moved = file.fileName() + QStringLiteral(".imported");
  // QFile::rename never overwrites, so an older ".imported" file has to go first.
  QFile::remove(moved);
  if (!QFile::rename(file.fileName(), moved))
    throw std::runtime_error("cannot rename " + file.fileName().toStdString());
}

} // namespace ostrel::dev
