#pragma once

#include <QByteArray>
#include <QString>

namespace ostrel {

// Replaces the file at `path` with `content` in one step (a reader sees the old file or the
// new one, never a part) and leaves it readable and writable by its owner only: the files
// written this way hold tokens and keys. Fails with OstrelError naming the path.
void writeOwnerOnlyFile(const QString &path, const QByteArray &content);

} // namespace ostrel
