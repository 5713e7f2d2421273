#pragma once

#include "platform/file_opener.h"

#include <QString>
#include <QStringList>

namespace ostrel {

// Where shared text went: the system's share sheet, or the clipboard (the caller then says so).
enum class SharedTo { sheet, clipboard };

// Hands a file or a text to other programs, in place of a system share sheet: a file's folder is
// opened in the file manager (never the file itself, which would run it if it were a program),
// a text goes to the clipboard.
class ShareSink {
public:
  virtual ~ShareSink() = default;

  // Shows the folder that holds `path`; throws FileOpenError when the system refuses it.
  virtual void shareFile(const QString &path) = 0;
  virtual SharedTo shareText(const QString &text) = 0;

  // The process-wide sink: the system's, or the one a test put in its place.
  static ShareSink &instance();
  // Puts `sink` in the system's place until it is called again with nullptr. The caller keeps
  // ownership.
  static void setInstance(ShareSink *sink);
};

// The desktop's file manager through `opener`, and the application's clipboard.
class SystemShareSink final : public ShareSink {
public:
  explicit SystemShareSink(FileOpener &opener = FileOpener::instance()) : m_opener(opener) {}

  void shareFile(const QString &path) override;
  SharedTo shareText(const QString &text) override;

private:
  FileOpener &m_opener;
};

// Records what it was given; for tests.
class FakeShareSink final : public ShareSink {
public:
  void shareFile(const QString &path) override { m_files.append(path); }
  SharedTo shareText(const QString &text) override {
    m_texts.append(text);
    return SharedTo::clipboard;
  }

  const QStringList &files() const { return m_files; }
  const QStringList &texts() const { return m_texts; }

private:
  QStringList m_files;
  QStringList m_texts;
};

} // namespace ostrel
