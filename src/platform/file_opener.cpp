/*
 * Hands a path to the desktop through one process-wide opener and turns a refusal into a
 * FileOpenError that names the path.
 */
#include "platform/file_opener.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <windows.h>

#include <shellapi.h>
#else
#include <QDesktopServices>
#include <QUrl>
#endif

namespace ostrel {

FileOpener &FileOpener::instance() {
  static SystemFileOpener opener;
  return opener;
}

void SystemFileOpener::open(const QString &path) {
#ifdef Q_OS_WIN
  const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
  // Values above 32 mean the request was accepted.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32)
    throw FileOpenError(QStringLiteral("The system could not open %1 (error %2)").arg(path).arg(result));
#else
  // fromLocalFile keeps a "#" or "%" in a file name as part of the path; parsed as URL text, "#"
  // would start a fragment.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
    throw FileOpenError(QStringLiteral("The system could not open %1").arg(path));
#endif
}

} // namespace ostrel
