#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace ostrel {

// The system refused to open a path.
class FileOpenError : public std::runtime_error {
public:
  explicit FileOpenError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Opens a file or folder with the program the system has registered for it. The path is handed
// over as one argument and no command interpreter sees it, so nothing in a file name is run.
class FileOpener {
public:
  virtual ~FileOpener() = default;

  // Returns once the request is with the system; throws FileOpenError naming the path when the
  // system refuses it.
  virtual void open(const QString &path) = 0;

  // The system's own opener.
  static FileOpener &instance();
};

// The desktop's "open" request: ShellExecuteW on Windows, the desktop services elsewhere.
class SystemFileOpener final : public FileOpener {
public:
  void open(const QString &path) override;
};

// Records the paths it was asked to open; for tests.
class FakeFileOpener final : public FileOpener {
public:
  void open(const QString &path) override { m_opened.append(path); }

  const QStringList &opened() const { return m_opened; }

private:
  QStringList m_opened;
};

} // namespace ostrel
