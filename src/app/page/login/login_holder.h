#pragma once

#include "app/kit/feedback.h"
#include "app/kit/save_button_holder.h"
#include "app/kit/screen_holder.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

class Session;

enum class LoginStep { email, code };

// The sign-in screen's state; every change makes a new one.
class LoginState {
  Q_GADGET
  Q_PROPERTY(bool codeStep READ codeStep)
  Q_PROPERTY(QString email MEMBER email)
  Q_PROPERTY(QString trackId MEMBER trackId)
  Q_PROPERTY(QString code MEMBER code)
  Q_PROPERTY(int resendSeconds MEMBER resendSeconds)
  Q_PROPERTY(bool canSubmit READ canSubmit)

public:
  LoginStep step = LoginStep::email;
  QString email;
  QString trackId;
  QString code;
  int resendSeconds = 0;

  bool codeStep() const { return step == LoginStep::code; }
  // E-mail step: an e-mail that is not blank; code step: exactly six characters.
  bool canSubmit() const;

  LoginState setEmail(QString value) const;
  LoginState setCode(QString value) const;
  LoginState withResend(int seconds) const;
  bool operator==(const LoginState &) const = default;
};

// Seconds until another code may be asked for, and how long one of them lasts.
inline constexpr int kResendSeconds = 60;
inline constexpr std::chrono::milliseconds kResendTick{1'000};

// The sign-in screen: the e-mail step asks for a code, the code step checks it; a verified code
// leaves for "/" with a fresh stack. One countdown runs from a sent code until another code may
// be asked for.
class LoginHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostrel::LoginState state READ state NOTIFY stateChanged)

public:
  // Where a verified sign-in goes: navigate(path, clearStack).
  using Navigate = std::function<void(const QString &path, bool clearStack)>;

  // Over the app's session, overlay and navigator.
  explicit LoginHolder(QObject *parent = nullptr);
  LoginHolder(Session &session, Feedback &feedback, Navigate navigate,
              std::chrono::milliseconds tick = kResendTick, QObject *parent = nullptr);
  ~LoginHolder() override;

  const LoginState &state() const { return m_state; }

  Q_INVOKABLE void updateEmail(const QString &email);
  Q_INVOKABLE void updateCode(const QString &code);
  // The code step with this track, an empty code and the countdown from 60.
  void codeSent(const QString &trackId);
  Q_INVOKABLE void backToEmail();

  // "Войти" on either step, pressed on `button`: through its failure alert, ignored while it
  // saves or while the step cannot be submitted.
  Q_INVOKABLE void submit(ostrel::SaveButtonHolder *button);
  // "Отправить код повторно": the e-mail step's request again, once the countdown is over.
  Q_INVOKABLE void resend();

  // The two steps' actions; a raised failure is for the button's failure alert.
  QCoro::Task<> sendEmail();
  QCoro::Task<> sendCode();

signals:
  void stateChanged();

protected:
  void cancelWork() override;

private:
  void emitIfAlive(LoginState next);
  void tick();

  Session &m_session;
  Feedback &m_feedback;
  Navigate m_navigate;
  LoginState m_state;
  QTimer m_countdown;
};

} // namespace ostrel
