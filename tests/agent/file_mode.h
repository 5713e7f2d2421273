#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace ostrel::test {

// The permission bits of a file (0600 for owner-only), or -1 when it cannot be read.
inline int fileMode(const QString &path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0)
    return -1;
  return int(info.st_mode & 0777);
}

} // namespace ostrel::test
