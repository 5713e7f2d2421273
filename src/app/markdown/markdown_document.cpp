/*
 * Keeps a parsed block list in step with the text, the mention data and the theme's inline-code
 * colour. A setter whose value differs stores it and calls rebuild(), which parses the whole text
 * again and emits blocksChanged; between classBegin and componentComplete rebuild() returns at
 * once, so the values are just gathered. Taps take a separate path, from activateLink through
 * followMarkdownLink to a signal, the command runner shared by all documents, or the launcher.
 */
#include "app/markdown/markdown_document.h"

#include "app/markdown/markdown_links.h"
#include "app/nav/app_navigation.h"
#include "app/theme/ostrel_theme.h"
#include "app/theme/ostrel_theme_colors.h"
#include "shared/utils/public_web.h"

#include <exception>

namespace ostrel {
namespace {

// The app's navigator asks before it sends a command; tests put a recorder in its place.
MarkdownDocument::DeviceCommandRunner &deviceCommandRunner() {
  // Handed out by reference, so that setDeviceCommandRunner can replace it for documents that
  // already exist.
  static MarkdownDocument::DeviceCommandRunner runner = [](const QString &path) {
    AppNavigation::instance().runDeviceCommand(path);
  };
  return runner;
}

QColor codeColour() {
  return QColor::fromRgba(OstrelThemeColors::instance().dark() ? kMarkdownCodeDark : kMarkdownCodeLight);
}

} // namespace

MarkdownDocument::MarkdownDocument(QObject *parent) : QObject(parent) {
  m_look.publicWebAddress = publicWebAddress();
  m_look.accent = QColor::fromRgba(kAccent);
  m_look.codeColour = codeColour();
  // The colours are part of the blocks' text.
  connect(&OstrelThemeColors::instance(), &OstrelThemeColors::changed, this, [this] {
    const QColor colour = codeColour();
    // The theme can change without altering this colour, and then the blocks would come out the
    // same.
    if (colour == m_look.codeColour)
      return;
    m_look.codeColour = colour;
    rebuild();
  });
}

void MarkdownDocument::setDeviceCommandRunner(DeviceCommandRunner runner) {
  deviceCommandRunner() = std::move(runner);
}

void MarkdownDocument::setText(const QString &text) {
  if (text == m_text)
    return;
  m_text = text;
  rebuild();
}

void MarkdownDocument::setMentionMembersById(const QVariantMap &members) {
  if (members == m_look.mentionMembersById)
    return;
  m_look.mentionMembersById = members;
  rebuild();
}

void MarkdownDocument::setMentionNames(const QStringList &names) {
  if (names == m_look.mentionNames)
    return;
  m_look.mentionNames = names;
  rebuild();
}

void MarkdownDocument::activateLink(const QString &url) {
  // Called from QML: nothing may escape.
  try {
    followMarkdownLink(url, m_look.publicWebAddress,
                       MarkdownLinkHandlers{.onLink = [this](const QString &path) { emit inAppLink(path); },
                                            .runDeviceCommand = deviceCommandRunner(),
                                            .launcher = nullptr});
  } catch (const std::exception &failure) {
    qWarning().noquote() << QStringLiteral("link ") + url + QStringLiteral(" failed: ") +
                                QString::fromUtf8(failure.what());
  }
}

void MarkdownDocument::componentComplete() {
  // Cleared before the call below, or rebuild() would still return early.
  m_building = false;
  // With no text the block list is still empty, so there is nothing to parse or announce.
  if (!m_text.isEmpty())
    rebuild();
}

void MarkdownDocument::rebuild() {
  if (m_building)
    return;
  m_blocks = markdownBlocks(m_text, m_look);
  emit blocksChanged();
}

} // namespace ostrel
