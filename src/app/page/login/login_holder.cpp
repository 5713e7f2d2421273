/*
 * Sign-in moves through two steps: the e-mail goes to the session, the track id that comes back
 * opens the code step, and the code is verified with that id before the app navigates home. Each
 * change builds a new LoginState and passes through emitIfAlive, which drops it when the holder is
 * closed or nothing differs. A countdown holds resend back until it reaches zero. After each
 * request the coroutines check that the holder still exists and is open before touching it.
 */
#include "app/page/login/login_holder.h"

#include "app/kit/alert_if_fail.h"
#include "app/kit/app_overlay.h"
#include "app/l10n/app_localizations.h"
#include "app/nav/app_navigation.h"
#include "app/session/notification_permission.h"
#include "app/session/session.h"
#include "shared/utils/run_detached.h"

#include <QPointer>

namespace ostrel {
namespace {

const QString kHomeLocation = QStringLiteral("/");

QString errorTitle() {
  return pick(QStringLiteral("Ошибка"), QStringLiteral("Error"));
}

} // namespace

bool LoginState::canSubmit() const {
  // Surrounding spaces do not count, so an e-mail of spaces alone cannot be submitted; sendEmail
  // trims the text in the same way.
  return step == LoginStep::email ? !email.trimmed().isEmpty() : code.size() == 6;
}

LoginState LoginState::setEmail(QString value) const {
  LoginState next = *this;
  next.email = std::move(value);
  return next;
}

LoginState LoginState::setCode(QString value) const {
  LoginState next = *this;
  next.code = std::move(value);
  return next;
}

LoginState LoginState::withResend(int seconds) const {
  LoginState next = *this;
  next.resendSeconds = seconds;
  return next;
}

LoginHolder::LoginHolder(QObject *parent)
    : LoginHolder(
          Session::instance(), AppOverlay::instance(),
          [](const QString &path, bool clearStack) { appNavigator().navigate(path, clearStack); },
          kResendTick, parent) {}

LoginHolder::LoginHolder(Session &session, Feedback &feedback, Navigate navigate,
                         std::chrono::milliseconds tick, QObject *parent)
    : ScreenHolder(parent), m_session(session), m_feedback(feedback), m_navigate(std::move(navigate)) {
  m_countdown.setInterval(tick);
  connect(&m_countdown, &QTimer::timeout, this, &LoginHolder::tick);
}

LoginHolder::~LoginHolder() {
  close();
}

void LoginHolder::updateEmail(const QString &email) {
  emitIfAlive(m_state.setEmail(email));
}

void LoginHolder::updateCode(const QString &code) {
  emitIfAlive(m_state.setCode(code));
}

// A resend ends here too: the new track id replaces the old one and the typed code is cleared.
// Stopping and starting the timer gives the first second its full interval.
void LoginHolder::codeSent(const QString &trackId) {
  if (isClosed())
    return;
  m_countdown.stop();
  emitIfAlive(LoginState{.step = LoginStep::code,
                         .email = m_state.email,
                         .trackId = trackId,
                         .code = {},
                         .resendSeconds = kResendSeconds});
  m_countdown.start();
}

void LoginHolder::backToEmail() {
  if (isClosed())
    return;
  m_countdown.stop();
  // The track id, code and seconds fall back to their defaults, so only the e-mail survives the
  // return.
  emitIfAlive(LoginState{.step = LoginStep::email, .email = m_state.email});
}

void LoginHolder::tick() {
  if (isClosed())
    return;
  // From 2 the count goes to 1 and the timer runs on; from 1 the timer stops and the state gets 0,
  // which lets resend through.
  if (m_state.resendSeconds > 1) {
    emitIfAlive(m_state.withResend(m_state.resendSeconds - 1));
    return;
  }
  m_countdown.stop();
  emitIfAlive(m_state.withResend(0));
}

void LoginHolder::submit(SaveButtonHolder *button) {
  if (isClosed() || !button || !m_state.canSubmit())
    return;
  const QPointer<LoginHolder> self(this);
  // The step is fixed at the press, so the action matches what was submitted even if the state
  // changes before it runs.
  const bool codeStep = m_state.codeStep();
  button->press(m_feedback, this, [self, codeStep]() -> QCoro::Task<> {
    if (!self)
      co_return;
    if (codeStep)
      co_await self->sendCode();
    else
      co_await self->sendEmail();
  });
}

void LoginHolder::resend() {
  if (isClosed() || !m_state.codeStep() || m_state.resendSeconds > 0)
    return;
  const QPointer<LoginHolder> self(this);
  alertIfFail(m_feedback, this, [self]() -> QCoro::Task<> {
    if (self)
      co_await self->sendEmail();
  })();
}

QCoro::Task<> LoginHolder::sendEmail() {
  const QPointer<LoginHolder> self(this);
  const QString email = m_state.email.trimmed();
  Session &session = m_session;
  const OtpRequest result = co_await session.requestOtp(email);
  if (!self || self->isClosed())
    co_return;
  // An error takes precedence over a track id; with neither, the state stays as it was.
  if (result.error)
    m_feedback.alert(errorTitle(), translate(*result.error));
  else if (result.trackId)
    codeSent(*result.trackId);
}

QCoro::Task<> LoginHolder::sendCode() {
  const QPointer<LoginHolder> self(this);
  // The id and code are copied before the await, since typing or backToEmail can change m_state
  // while the request runs.
  const QString trackId = m_state.trackId;
  const QString code = m_state.code;
  Session &session = m_session;
  const std::optional<OtpLoginError> error = co_await session.verifyOtp(trackId, code);
  if (!self || self->isClosed())
    co_return;
  if (error) {
    m_feedback.alert(errorTitle(), translate(*error));
    co_return;
  }
  // The request runs detached, so going home does not wait for it. Navigation comes last because
  // it clears the stack and may end this screen.
  runDetached(requestNotifications(), QStringLiteral("the notification request"));
  m_navigate(kHomeLocation, true);
}

void LoginHolder::cancelWork() {
  m_countdown.stop();
}

void LoginHolder::emitIfAlive(LoginState next) {
  if (isClosed() || next == m_state)
    return;
  m_state = std::move(next);
  emit stateChanged();
}

} // namespace ostrel
