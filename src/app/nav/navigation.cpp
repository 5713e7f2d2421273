/*
 * Turns in-app paths into moves between screens and handles the link that stops a run. The
 * predicates sort a path by its segments; navigate() uses them to swap a finished task for its
 * archive, refuse a project the account lacks, and choose between the home shell's pane and the
 * router. That order matters, since the later steps work on the swapped path. The replica and the
 * API are fetched through callbacks when needed, and either can be null.
 */
#include "app/nav/navigation.h"

#include "app/kit/alert_if_fail.h"
#include "app/l10n/app_localizations.h"
#include "shared/utils/task_key.h"

#include <QUrl>
#include <QUrlQuery>

namespace ostrel {
namespace {

const QString kCommentIdKey = QStringLiteral("comment_id");
const QString kArchiveSegment = QStringLiteral("archive");

// A missing key gives none, while a key present without a value gives an empty string.
std::optional<QString> queryValue(const QString &path, const QString &key) {
  const QUrlQuery query{QUrl(path)};
  if (!query.hasQueryItem(key))
    return std::nullopt;
  return query.queryItemValue(key, QUrl::FullyDecoded);
}

bool isFixed(const QString &segment) {
  return kFixedRouteSegments.contains(segment);
}

bool isArchiveShape(const QStringList &segments) {
  return segments.size() == 2 && segments.at(1) == kArchiveSegment;
}

} // namespace

std::optional<QString> linkProjectKey(const QString &path) {
  const QStringList segments = locationSegments(path);
  if (segments.isEmpty() || isFixed(segments.constFirst()))
    return std::nullopt;
  // For an archive link the key is in the first segment as well, so both shapes are read the same
  // way.
  if (segments.size() == 1 || isArchiveShape(segments))
    return parseTaskKey(segments.constFirst()).projectKey;
  return std::nullopt;
}

bool isBoardLink(const QString &path) {
  const QStringList segments = locationSegments(path);
  return segments.size() == 1 && !isFixed(segments.constFirst()) &&
         !segments.constFirst().contains(QLatin1Char('-'));
}

bool isTaskLink(const QString &path) {
  const QStringList segments = locationSegments(path);
  return segments.size() == 1 && !isFixed(segments.constFirst()) &&
         segments.constFirst().contains(QLatin1Char('-'));
}

bool isArchiveLink(const QString &path) {
  return isArchiveShape(locationSegments(path));
}

bool isMalformedTaskLink(const QString &path) {
  return isTaskLink(path) && !parseTaskKey(locationSegments(path).constFirst()).number;
}

QString resolveTaskScreen(const Replica *replica, const QString &path) {
  if (!replica)
    return path;
  const QStringList segments = locationSegments(path);
  if (segments.size() != 1)
    return path;
  const TaskKey key = parseTaskKey(segments.constFirst());
  if (!key.number)
    return path;
  const std::optional<TaskRow> task = replica->taskByKeyOrder(key.projectKey, *key.number);
  if (!task || (task->status != QLatin1String("closed") && task->status != QLatin1String("declined")))
    return path;
  // The path is built anew from the parsed key, which drops the other query items: for a closed
  // task "/AB-12?comment_id=5&x=1" becomes "/AB-12/archive?comment_id=5".
  QString archive = QLatin1Char('/') + key.projectKey + QLatin1Char('-') + QString::number(*key.number) +
                    QLatin1Char('/') + kArchiveSegment;
  if (const auto commentId = queryValue(path, kCommentIdKey)) {
    QUrlQuery query;
    query.addQueryItem(kCommentIdKey, *commentId);
    archive += QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
  }
  return archive;
}

bool onBoardScreen(const QString &topLocation) {
  const QStringList segments = locationSegments(topLocation);
  if (segments.size() == 1) {
    const QString &only = segments.constFirst();
    // Of the fixed routes just these two show a board; "login", "intro", "personal" and "logs"
    // give false.
    return only == QLatin1String("inbox") || only == QLatin1String("bots") || !isFixed(only);
  }
  // The shape test has to come first: it is false for an empty list, on which constFirst() must
  // not be called.
  return isArchiveShape(segments) && !isFixed(segments.constFirst());
}

bool deepLinkTargetReady(const Replica *replica, const QString &path) {
  const QStringList segments = locationSegments(path);
  // Without a replica, or for a link that names no project, there is nothing to look up, so the
  // target counts as ready.
  if (!replica || segments.isEmpty() || isFixed(segments.constFirst()))
    return true;
  const TaskKey key = parseTaskKey(segments.constFirst());
  // A numbered key is settled by its task, even in an archive link; the project lookup below is
  // for keys without a number.
  if (key.number)
    return replica->taskByKeyOrder(key.projectKey, *key.number).has_value();
  if (segments.size() == 1 || isArchiveShape(segments))
    return replica->projectByKey(segments.constFirst()).has_value();
  return true;
}

HomePaneOpener &HomePaneOpener::instance() {
  static HomePaneOpener opener;
  return opener;
}

void HomePaneOpener::set(const void *owner, Open open) {
  m_owner = owner;
  m_open = std::move(open);
}

void HomePaneOpener::clear(const void *owner) {
  // If another owner has called set() in the meantime, its hook must survive the late clear() of
  // the earlier one. The pointer is compared and never dereferenced.
  if (m_owner != owner)
    return;
  m_owner = nullptr;
  m_open = nullptr;
}

void HomePaneOpener::open(const QString &path) const {
  if (m_open)
    m_open(path);
}

Navigator::Navigator(NavigatorParts parts) : m_parts(std::move(parts)) {}

void Navigator::navigate(const QString &path, bool clearStack, const QVariant &extra, bool replace) {
  if (isMalformedTaskLink(path))
    return;
  QString target = path;
  // With clearStack the path reaches the router as given, with no archive swap, project check or
  // pane.
  if (!clearStack) {
    target = resolveTaskScreen(m_parts.replica(), path);
    const std::optional<QString> key = linkProjectKey(target);
    // With neither an API nor a replica accountHasProject() answers false, so without the replica
    // test here project links would be refused whenever local mode has nothing open.
    if (m_parts.replica() && key && !accountHasProject(*key)) {
      // Russian in both languages, like every refusal the screens make themselves.
      m_parts.feedback.alert(pick(QStringLiteral("Не удалось!"), QStringLiteral("Failed")),
                             QStringLiteral("Ничего не найдено: Проект ") + *key);
      return;
    }
    if (m_parts.paneOpener.isSet() && (isTaskLink(target) || isArchiveLink(target) || isBoardLink(target))) {
      // The pane is part of the home shell, so the stack goes back to home before the path opens
      // there; `extra` and `replace` play no part on this way.
      popUntilProjects();
      m_parts.paneOpener.open(target);
      return;
    }
  }
  if (clearStack) {
    m_parts.router.go(target, extra);
    return;
  }
  // Going from board to board replaces the top page, so boards do not pile up: "/CD" opened over
  // "/AB" takes its place, while the task link "/CD-7" is pushed.
  if (!replace && !(isBoardLink(target) && onBoardScreen(m_parts.router.topLocation()))) {
    m_parts.router.push(target, extra);
    return;
  }
  m_parts.router.replaceTop(target, extra);
}

void Navigator::navigateToArchive(const QString &key) {
  navigate(QLatin1Char('/') + key + QLatin1Char('/') + kArchiveSegment);
}

void Navigator::popUntilProjects() {
  if (m_parts.closePopups)
    m_parts.closePopups();
  m_parts.router.go(QStringLiteral("/"));
}

bool Navigator::accountHasProject(const QString &key) const {
  // When there is an API its answer is final, even a no; the replica is asked just when there is
  // none.
  if (LocalOstrel *api = m_parts.api())
    return api->accountHasProject(key);
  const Replica *replica = m_parts.replica();
  return replica && replica->projectByKey(key).has_value();
}

// Follows the key to the task, the task to its performer and the performer to a host. A gap at any
// step gives none, and an empty host counts as a gap.
std::optional<QString> Navigator::performerHost(const QString &taskKey) const {
  const Replica *replica = m_parts.replica();
  const TaskKey key = parseTaskKey(taskKey);
  if (!replica || !key.number)
    return std::nullopt;
  const std::optional<TaskRow> task = replica->taskByKeyOrder(key.projectKey, *key.number);
  if (!task || !task->performerId)
    return std::nullopt;
  const std::optional<MemberRow> performer = replica->member(*task->performerId);
  if (!performer || !performer->host || performer->host->isEmpty())
    return std::nullopt;
  return performer->host;
}

void Navigator::runDeviceCommand(const QString &path) {
  const QStringList segments = locationSegments(path);
  if (segments.size() != 2 || segments.constFirst() != QLatin1String("cmd"))
    return;
  // The dialogs and notices need the app's pages.
  if (m_parts.router.pages().isEmpty())
    return;
  QString kind = segments.at(1);
  // Links spell the kind with hyphens and commands with underscores: "run-stop" becomes
  // "run_stop".
  kind.replace(QLatin1Char('-'), QLatin1Char('_'));
  if (kind != kRunStopCmd)
    return;
  const QString taskKey = queryValue(path, QStringLiteral("task")).value_or(QString());
  const std::optional<QString> host = performerHost(taskKey);
  if (!host) {
    m_parts.feedback.notice(
        pick(QStringLiteral("Не нашёл исполнителя задачи — прогон мог уже закончиться"),
             QStringLiteral("Task performer not found — the run may have already finished")));
    return;
  }
  // The action runs after the user has answered, when this call may be long over. It therefore
  // holds copies of the device and the key, and a reference to the feedback, which outlives the
  // navigator. The API is copied as a callback, so it is looked up again at that moment and not
  // kept as a pointer that may have gone stale.
  Feedback &feedback = m_parts.feedback;
  auto api = m_parts.api;
  const QString device = *host;
  showAreYouSure(feedback, nullptr,
                 pick(QStringLiteral("Остановить прогон "), QStringLiteral("Stop run ")) + taskKey,
                 [&feedback, api, device, taskKey]() -> QCoro::Task<> {
                   if (LocalOstrel *local = api())
                     local->sendDeviceCmd(device, kRunStopCmd, taskKey);
                   feedback.notice(pick(QStringLiteral("Команда ушла — мак подтвердит, когда услышит"),
                                        QStringLiteral("Command sent — the mac will confirm when it hears")));
                   co_return;
                 });
}

} // namespace ostrel
