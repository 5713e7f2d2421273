#pragma once

#include "platform/url_launcher.h"

#include <QString>

#include <functional>

namespace ostrel {

// Where a tapped link of a Markdown text goes.
struct MarkdownLinkHandlers {
  // An in-app path of a link into the service's web address.
  std::function<void(const QString &path)> onLink;
  // A "/cmd/" path.
  std::function<void(const QString &path)> runDeviceCommand;
  UrlLauncher *launcher = nullptr; // the process-wide one when null
};

// The link rule: a link into the service's web address followed by "/" stays in the app (mention
// links do nothing, "/cmd/" paths are device commands, the rest goes to onLink); any other URL
// is handed to the launcher, which opens only web and mail addresses. Failures are ignored:
// these texts come from other members and bots.
void followMarkdownLink(const QString &url, const QString &publicWebAddress,
                        const MarkdownLinkHandlers &handlers);

} // namespace ostrel
