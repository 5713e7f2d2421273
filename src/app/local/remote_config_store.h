#pragma once

#include "platform/preferences.h"
#include "shared/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace ostrel {

// The preference that caches the service's configuration object as JSON text.
inline const QString kRemoteConfigKey = QStringLiteral("ostrel.remoteConfig");

// The one-time notice of the configuration's "force_push".
struct RemoteForcePush {
  QString id;
  std::optional<QString> title;
  QString body;
  // Only an http, https or mailto address: the app opens nothing else.
  std::optional<QString> url;

  // The notice, or none unless `value` is an object with non-empty texts
  // "id" and "body". A "title" or "url" that is no text is left out.
  static std::optional<RemoteForcePush> parse(const Json &value);
  bool operator==(const RemoteForcePush &) const = default;
};

// Whether version `current` is lower than `minimum`, comparing the parts
// between "." and "+" as numbers; a part that is no number counts as 0.
bool versionBelowMinimum(const QString &current, const QString &minimum);

// The service's configuration as cached at the last run: the minimum app
// version and the one-time notice. A refresh is stored for the next start.
class RemoteConfigStore {
public:
  // `preferences` must outlive the store.
  explicit RemoteConfigStore(Preferences &preferences);

  // The app's store over the app's preferences.
  static RemoteConfigStore &instance();

  // Takes the cached object; anything else (none, no JSON, no object) gives an empty one.
  QCoro::Task<> load();
  // Stores what `fetch` gives for the next start; any failure keeps the cache as it was.
  using Fetch = std::function<QCoro::Task<Json>()>;
  QCoro::Task<> refresh(Fetch fetch);

  // "min_supported_version_windows" when it is a non-empty text, else
  // "min_supported_version" under the same test.
  std::optional<QString> minSupportedVersion() const;
  std::optional<RemoteForcePush> forcePush() const;
  const Json &config() const { return m_config; }

private:
  Preferences &m_preferences;
  Json m_config = Json::object();
};

} // namespace ostrel
