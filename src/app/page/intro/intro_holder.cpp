/*
 * The holder keeps a built list of slides and builds it anew when the active language changes,
 * because the texts are plain strings chosen at building time. The intro is recorded as shown when
 * the screen starts, not when it is finished. Leaving goes through finish, which pops the page in
 * replay and otherwise goes to the login screen; back takes the same way, but only in replay. The
 * two preference functions keep standard exceptions from reaching their callers.
 */
#include "app/page/intro/intro_holder.h"

#include "app/l10n/app_localizations.h"
#include "app/nav/router.h"
#include "platform/preferences.h"

namespace ostrel {

// A stored boolean is returned as it is, so a stored false still means not shown. Without one, a
// string or number under the key gives true, and false remains only when all three reads find
// nothing.
QCoro::Task<bool> introShown(const Preferences &preferences) {
  try {
    if (const std::optional<bool> shown = preferences.getBool(kIntroShownKey))
      co_return *shown;
    // A value that is not a boolean cannot be read: the intro counts as shown.
    co_return preferences.getString(kIntroShownKey).has_value() ||
        preferences.getDouble(kIntroShownKey).has_value();
  } catch (const std::exception &) {
    co_return true;
  }
}

void markIntroShown(Preferences &preferences) {
  try {
    preferences.setBool(kIntroShownKey, true);
  } catch (const std::exception &) {
    // The intro may show once more at the next signed-out start.
  }
}

// The position in this list is the slide's index, and setIndex and `last` count against the list's
// size, so they follow when a slide is added or removed. The first string of each slide selects
// the drawing and stays the same in both languages.
QList<IntroSlide> introSlides() {
  return {
      {QStringLiteral("logo"),
       pick(QStringLiteral("Острела — трекер, где задачи делают люди и ИИ-боты"),
            QStringLiteral("Ostrel — a tracker where humans and AI bots do the work")),
       pick(QStringLiteral(
                "Проекты, доски задач и боты-исполнители в одном месте. Заведите задачу — её возьмёт "
                "человек или бот."),
            QStringLiteral(
                "Projects, task boards and bot teammates in one place. Create a task — a human or a bot "
                "will pick it up."))},
      {QStringLiteral("board"), pick(QStringLiteral("Задачи на доске"), QStringLiteral("Tasks on the board")),
       pick(QStringLiteral(
                "У каждого проекта своя доска: бэклог, исполнители и решённые. Дедлайны, комментарии, "
                "вложения и поиск по задачам."),
            QStringLiteral(
                "Every project has its own board: backlog, assignees and solved. Deadlines, comments, "
                "attachments and task search."))},
      {QStringLiteral("agents"),
       pick(QStringLiteral("ИИ-боты в команде"), QStringLiteral("AI bots on the team")),
       pick(QStringLiteral(
                "Подключите бота к проекту: он возьмёт задачу, внесёт правки, соберёт МР и отчитается в "
                "обсуждении."),
            QStringLiteral(
                "Add a bot to the project: it will take a task, make the changes, open an MR and report "
                "in the thread."))},
      {QStringLiteral("devices"),
       pick(QStringLiteral("На всех устройствах"), QStringLiteral("On all your devices")),
       pick(
           QStringLiteral("Мак, iPhone, Android и веб синхронизируются мгновенно, а пуши не дадут пропустить "
                          "обновления."),
           QStringLiteral(
               "Mac, iPhone, Android and web stay in sync instantly, and push notifications keep you "
               "posted."))},
  };
}

IntroHolder::IntroHolder(QObject *parent)
    : IntroHolder(Preferences::instance(), Router::instance(), false, parent) {}

IntroHolder::IntroHolder(Preferences &preferences, Router &router, bool replay, QObject *parent)
    : ScreenHolder(parent), m_preferences(preferences), m_router(router), m_replay(replay),
      m_slides(introSlides()) {
  // The connection is kept so that cancelWork can cut it. The rebuilt list has as many slides as
  // before, so m_index stays valid and the user remains on the same slide.
  m_languageChange = connect(&ActiveLocalizations::instance(), &ActiveLocalizations::changed, this, [this] {
    if (isClosed())
      return;
    m_slides = introSlides();
    emit slidesChanged();
  });
}

void IntroHolder::cancelWork() {
  disconnect(m_languageChange);
}

void IntroHolder::setReplay(bool replay) {
  if (replay == m_replay)
    return;
  m_replay = replay;
  emit replayChanged();
}

void IntroHolder::start() {
  if (isClosed())
    return;
  markIntroShown(m_preferences);
}

// An index out of range is dropped, not moved to the nearest slide: with four slides, -1 and 4
// change nothing. The signal also covers `last`, which turns true at index 3.
void IntroHolder::setIndex(int index) {
  if (isClosed() || index == m_index || index < 0 || index >= int(m_slides.size()))
    return;
  m_index = index;
  emit indexChanged();
}

void IntroHolder::finish() {
  if (isClosed())
    return;
  if (m_replay)
    m_router.pop();
  else
    m_router.go(QStringLiteral("/login"));
}

bool IntroHolder::back() {
  if (isClosed() || !m_replay)
    return false;
  finish();
  return true;
}

} // namespace ostrel
