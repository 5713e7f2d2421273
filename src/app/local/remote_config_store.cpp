/*
 * Keeps the service's configuration as JSON text in a preference and answers version and notice
 * queries from a copy in memory. load() fills that copy and must run before the queries give
 * anything; refresh() writes only the preference, so running code keeps its old values until the
 * next load(). Fields are checked when they are read, and one of the wrong type counts as absent.
 */
#include "app/local/remote_config_store.h"

#include <QRegularExpression>
#include <QUrl>

namespace ostrel {
namespace {

// The value under `key` when it is a text of at least one character.
std::optional<QString> nonEmptyText(const Json &object, const char *key) {
  const auto found = object.find(key);
  // The type test must come before get_ref(), which throws on a value that is no string.
  if (found == object.end() || !found->is_string() || found->get_ref<const std::string &>().empty())
    return std::nullopt;
  return fromJsonText(*found);
}

// Unlike nonEmptyText(), keeps an empty text, so a title of "" is present but empty.
std::optional<QString> text(const Json &object, const char *key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string())
    return std::nullopt;
  return fromJsonText(*found);
}

bool openableUrl(const QString &url) {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  return parsed.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https") ||
                              scheme == QStringLiteral("mailto"));
}

// "1.4.0+27" gives 1, 4, 0, 27, so the build number takes part in the comparison.
QList<qint64> versionParts(const QString &version) {
  static const QRegularExpression separators(QStringLiteral("[.+]"));
  QList<qint64> parts;
  for (const QString &part : version.split(separators)) {
    bool ok = false;
    const qint64 number = part.trimmed().toLongLong(&ok);
    parts.append(ok ? number : 0);
  }
  return parts;
}

} // namespace

std::optional<RemoteForcePush> RemoteForcePush::parse(const Json &value) {
  if (!value.is_object())
    return std::nullopt;
  std::optional<QString> id = nonEmptyText(value, "id");
  std::optional<QString> body = nonEmptyText(value, "body");
  if (!id || !body)
    return std::nullopt;
  std::optional<QString> url = text(value, "url");
  // An address that cannot be opened costs the notice only its link; the text is still shown.
  if (url && !openableUrl(*url))
    url.reset();
  return RemoteForcePush{.id = *id, .title = text(value, "title"), .body = *body, .url = url};
}

bool versionBelowMinimum(const QString &current, const QString &minimum) {
  const QList<qint64> left = versionParts(current);
  const QList<qint64> right = versionParts(minimum);
  for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
    // A missing part counts as 0: "1.4" equals "1.4.0", while "1.9" is below "1.10" because 9 <
    // 10.
    const qint64 a = left.value(i, 0);
    const qint64 b = right.value(i, 0);
    if (a != b)
      return a < b;
  }
  return false;
}

RemoteConfigStore::RemoteConfigStore(Preferences &preferences) : m_preferences(preferences) {}

RemoteConfigStore &RemoteConfigStore::instance() {
  static RemoteConfigStore store(Preferences::instance());
  return store;
}

QCoro::Task<> RemoteConfigStore::load() {
  m_config = Json::object();
  const std::optional<QString> cached = m_preferences.getString(kRemoteConfigKey);
  if (!cached || cached->isEmpty())
    co_return;
  // With exceptions switched off, bad JSON gives a discarded value, which is no object, so the
  // empty configuration stays.
  Json decoded = Json::parse(cached->toStdString(), nullptr, false);
  if (decoded.is_object())
    m_config = std::move(decoded);
}

QCoro::Task<> RemoteConfigStore::refresh(Fetch fetch) {
  try {
    QCoro::Task<Json> fetching = fetch();
    const Json fetched = co_await fetching;
    // dump() throws on invalid UTF-8 before anything is stored. The type is not checked here;
    // load() ignores what is no object.
    m_preferences.setString(kRemoteConfigKey, QString::fromStdString(fetched.dump()));
  } catch (const std::exception &) {
    // The cached copy stays; the next start tries again.
  }
}

std::optional<QString> RemoteConfigStore::minSupportedVersion() const {
  if (std::optional<QString> platform = nonEmptyText(m_config, "min_supported_version_windows"))
    return platform;
  return nonEmptyText(m_config, "min_supported_version");
}

std::optional<RemoteForcePush> RemoteConfigStore::forcePush() const {
  const auto found = m_config.find("force_push");
  if (found == m_config.end())
    return std::nullopt;
  return RemoteForcePush::parse(*found);
}

} // namespace ostrel
