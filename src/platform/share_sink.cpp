/*
 * Opens a file's folder or copies text to the clipboard, through a process-wide sink that
 * setInstance can replace for later calls of instance().
 */
#include "platform/share_sink.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

namespace ostrel {
namespace {

ShareSink *g_override = nullptr;

} // namespace

ShareSink &ShareSink::instance() {
  if (g_override)
    return *g_override;
  static SystemShareSink sink;
  return sink;
}

void ShareSink::setInstance(ShareSink *sink) {
  g_override = sink;
}

void SystemShareSink::shareFile(const QString &path) {
  // For "/tmp/a.txt" this opens "/tmp".
  m_opener.open(QFileInfo(path).absolutePath());
}

SharedTo SystemShareSink::shareText(const QString &text) {
  QGuiApplication::clipboard()->setText(text);
  return SharedTo::clipboard;
}

} // namespace ostrel
