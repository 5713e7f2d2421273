/*
 * Sorts a tapped link by its prefix into an in-app path for a callback, a link that does nothing,
 * or a URL for the launcher, whose UrlLaunchError is logged here.
 */
#include "app/markdown/markdown_links.h"

#include <QDebug>

namespace ostrel {

void followMarkdownLink(const QString &url, const QString &publicWebAddress,
                        const MarkdownLinkHandlers &handlers) {
  if (!publicWebAddress.isEmpty() && url.startsWith(publicWebAddress)) {
    const QString rest = url.mid(publicWebAddress.size());
    // Without this slash, a longer host name that merely begins with the address would count as
    // the app's own.
    if (rest.startsWith(QLatin1Char('/'))) {
      if (rest.startsWith(QLatin1String("/user/")))
        return;
      if (rest.startsWith(QLatin1String("/cmd/"))) {
        if (handlers.runDeviceCommand)
          handlers.runDeviceCommand(rest);
        return;
      }
      if (handlers.onLink)
        handlers.onLink(rest);
      return;
    }
  }
  UrlLauncher &launcher = handlers.launcher ? *handlers.launcher : UrlLauncher::instance();
  try {
    launcher.open(QUrl(url));
  } catch (const UrlLaunchError &failure) {
    qWarning().noquote() << QStringLiteral("link not opened: ") + QString::fromUtf8(failure.what());
  }
}

} // namespace ostrel
