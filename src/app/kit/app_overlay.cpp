/*
 * Keeps the app's dialogs, banners and single notice, and announces their changes through signals.
 * Dialogs and banners take ids from one counter, so a banner's place in its ordered map is also
 * its age. An answered dialog or tapped banner first leaves its map and only then runs its
 * callback, which may therefore open another. Only the newest kDrawnBanners banners are given out
 * for drawing; older ones stay stored with their timers running.
 */
#include "app/kit/app_overlay.h"

#include "app/l10n/app_localizations.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QVariantMap>

#include <iterator>

namespace ostrel {

AppOverlay::AppOverlay(std::chrono::milliseconds noticeTime, QObject *parent) : QObject(parent) {
  m_noticeTimer.setSingleShot(true);
  m_noticeTimer.setInterval(noticeTime);
  // The end of a notice is told by the same signal as its start; the text itself is not cleared
  // then.
  connect(&m_noticeTimer, &QTimer::timeout, this, &AppOverlay::noticeChanged);
}

AppOverlay::~AppOverlay() = default;

AppOverlay &AppOverlay::instance() {
  static AppOverlay overlay(kNoticeTime);
  return overlay;
}

AppOverlay *AppOverlay::create(QQmlEngine *, QJSEngine *) {
  // Without this the QML engine could take ownership and delete an object with static storage.
  QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
  return &instance();
}

void AppOverlay::alert(const QString &title, const QString &text) {
  openDialog(DialogKind::alert, title, text, nullptr);
}

void AppOverlay::notice(const QString &text) {
  // A newer notice takes the place of the one shown, for its own 2 s.
  m_noticeText = text;
  m_noticeTimer.start();
  emit noticeChanged();
}

void AppOverlay::confirm(const QString &title, const QString &details, std::function<void()> onYes) {
  openDialog(DialogKind::confirm, title, details, std::move(onYes));
}

int AppOverlay::openDialog(DialogKind kind, const QString &title, const QString &text,
                           std::function<void()> onYes) {
  const int id = m_nextId++;
  // Stored before the signal, so that a receiver answering at once already finds the dialog.
  m_dialogs[id] = OpenDialog{Dialog{id, kind, title, text}, std::move(onYes)};
  emit dialogOpened(id, kind == DialogKind::confirm, title, text);
  return id;
}

void AppOverlay::dialogClosed(int id, bool yes) {
  const auto found = m_dialogs.find(id);
  // A second answer, or one that comes after closeDialogs, finds nothing, so onYes runs at most
  // once.
  if (found == m_dialogs.end())
    return;
  // Moved out first, because the erase destroys the entry that holds it.
  std::function<void()> onYes = std::move(found->second.onYes);
  m_dialogs.erase(found);
  if (yes && onYes)
    onYes();
}

void AppOverlay::closeDialogs() {
  // The pending callbacks are dropped without being run, as if nobody had answered.
  m_dialogs.clear();
  emit dialogsClosed();
}

int AppOverlay::showBanner(const QString &title, const QString &text, std::function<void()> onTap,
                           std::chrono::milliseconds displayTime) {
  const int id = m_nextId++;
  auto timer = std::make_unique<QTimer>();
  timer->setSingleShot(true);
  // Captures the id, not an iterator: a banner that is already gone is then simply not found.
  connect(timer.get(), &QTimer::timeout, this, [this, id] { dismissBanner(id); });
  timer->start(displayTime);
  m_banners[id] = ShownBanner{Banner{id, title, text}, std::move(onTap), std::move(timer)};
  emit drawnBannersChanged();
  return id;
}

void AppOverlay::dismissBanner(int id) {
  const auto found = m_banners.find(id);
  if (found == m_banners.end())
    return;
  // The timer may be the one calling: it is deleted once its signal has returned.
  found->second.timer.release()->deleteLater();
  // Must be asked before the erase, which invalidates the iterator. Removing a drawn banner can
  // bring an older one into view; removing an undrawn one changes nothing on screen.
  const bool drawn = isDrawn(found);
  m_banners.erase(found);
  if (drawn)
    emit drawnBannersChanged();
}

// A banner is drawn while fewer than kDrawnBanners newer ones exist. If that were 3, a banner with
// two newer ones would be drawn and one with three would not.
bool AppOverlay::isDrawn(std::map<int, ShownBanner>::const_iterator banner) const {
  // Counts at most the few newer ones, not the whole page of banners.
  int newer = 0;
  for (auto next = std::next(banner); next != m_banners.end() && newer < kDrawnBanners; ++next)
    ++newer;
  return newer < kDrawnBanners;
}

void AppOverlay::tapBanner(int id) {
  const auto found = m_banners.find(id);
  if (found == m_banners.end())
    return;
  // Taken out before dismissBanner erases the entry; the callback then runs with the banner
  // already gone.
  std::function<void()> onTap = std::move(found->second.onTap);
  dismissBanner(id);
  if (onTap)
    onTap();
}

void AppOverlay::copyToClipboard(const QString &text) {
  QGuiApplication::clipboard()->setText(text);
  notice(pick(QStringLiteral("Скопировано в буфер"), QStringLiteral("Copied to clipboard")));
}

QList<AppOverlay::Dialog> AppOverlay::dialogs() const {
  QList<Dialog> open;
  for (const auto &[id, entry] : m_dialogs)
    open.append(entry.dialog);
  return open;
}

QList<AppOverlay::Banner> AppOverlay::banners() const {
  QList<Banner> shown;
  for (const auto &[id, entry] : m_banners)
    shown.append(entry.banner);
  return shown;
}

QList<AppOverlay::Banner> AppOverlay::drawnBanners() const {
  QList<Banner> drawn;
  // Steps back from the end by at most kDrawnBanners, then walks forward, so the result runs from
  // older to newer. With fewer banners it stops at the first.
  auto entry = m_banners.end();
  for (int count = 0; count < kDrawnBanners && entry != m_banners.begin(); ++count)
    --entry;
  for (; entry != m_banners.end(); ++entry)
    drawn.append(entry->second.banner);
  return drawn;
}

QVariantList AppOverlay::drawnBannerMaps() const {
  QVariantList maps;
  for (const Banner &banner : drawnBanners())
    maps.append(QVariantMap{{QStringLiteral("bannerId"), banner.id},
                            {QStringLiteral("title"), banner.title},
                            {QStringLiteral("text"), banner.text}});
  return maps;
}

void AppOverlay::reset(std::chrono::milliseconds noticeTime) {
  closeDialogs();
  // Each dismissal erases the first entry, so the loop ends; going through dismissBanner also
  // releases the timers, and no tap callback runs.
  while (!m_banners.empty())
    dismissBanner(m_banners.begin()->first);
  m_noticeTimer.stop();
  m_noticeTimer.setInterval(noticeTime);
  m_noticeText.clear();
  emit noticeChanged();
}

} // namespace ostrel
