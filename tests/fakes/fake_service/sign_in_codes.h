#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <variant>

namespace ostrel::test {

// The service's texts for a refused sign-in.
inline const QString kOtpInvalidEmail = QStringLiteral("Некорректный email");
inline const QString kOtpWrongCode = QStringLiteral("Неверный код");
inline const QString kOtpTooManyAttempts = QStringLiteral("Слишком много попыток, запросите новый код");
inline const QString kOtpExpiredCode = QStringLiteral("Код истёк, запросите новый");

// The six-digit codes of e-mail sign-in: each request opens a track with a code of its own, which
// is good for a while and for a few wrong guesses.
class SignInCodes {
public:
  // How long a code can be used, and how many wrong codes a track takes.
  static constexpr std::chrono::milliseconds kCodeLifetime{10 * 60 * 1000};
  static constexpr int kMaxMisses = 5;

  struct Issued {
    QString trackId;
    QString code;
  };
  // A track for the e-mail (trimmed, lower-cased), or kOtpInvalidEmail for one that is not.
  std::variant<Issued, QString> request(const QString &email);
  // The track's e-mail when the code is right (the track then ends), else the refusal's text.
  struct Verified {
    QString email;
  };
  std::variant<Verified, QString> verify(const QString &trackId, const QString &code);

  // The code issued last for this e-mail; empty when none was.
  QString lastCode(const QString &email) const;
  void setCodeLifetime(std::chrono::milliseconds lifetime) { m_codeLifetime = lifetime; }
  // Told every code as it is issued.
  void setCodeListener(std::function<void(const QString &email, const QString &code)> listener) {
    m_codeListener = std::move(listener);
  }

  static QString normalEmail(const QString &email) { return email.trimmed().toLower(); }

private:
  struct Track {
    QString email;
    QString code;
    QElapsedTimer issued;
    int misses = 0;
  };

  QHash<QString, Track> m_tracks;      // track id -> track
  QHash<QString, QString> m_lastCodes; // e-mail -> code
  std::chrono::milliseconds m_codeLifetime = kCodeLifetime;
  std::function<void(const QString &, const QString &)> m_codeListener;
};

} // namespace ostrel::test
