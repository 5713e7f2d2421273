#include "agent/owner_only_file.h"

#include "shared/utils/errors.h"

#include <QSaveFile>

namespace ostrel {

void writeOwnerOnlyFile(const QString &path, const QByteArray &content) {
  QSaveFile file(path);
  const auto fail = [&] {
    throw OstrelError(QStringLiteral("Не удалось записать %1: %2").arg(path, file.errorString()));
  };
  if (!file.open(QIODevice::WriteOnly))
    fail();
  // QSaveFile copies the mode of a file it replaces; set ours on the new file before it is seen.
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    fail();
  if (file.write(content) != content.size())
    fail();
  if (!file.commit())
    fail();
}

} // namespace ostrel
