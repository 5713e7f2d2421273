/*
 * Issues and checks one-time sign-in codes held in memory. A request stores a track under a fresh
 * id; verify looks that id up, refuses or counts a miss, and erases the track on success, so a
 * code signs in once. Storing and looking up a code by e-mail both go through normalEmail, so case
 * and outer spaces make no difference.
 */
#include "fake_service/sign_in_codes.h"

#include <QRandomGenerator>

namespace ostrel::test {
namespace {

// Something before the "@" and a domain after it.
bool plausibleEmail(const QString &email) {
  const qsizetype at = email.indexOf(QLatin1Char('@'));
  return at > 0 && at < email.size() - 1 && email.count(QLatin1Char('@')) == 1;
}

QString randomHex(int bytes) {
  QByteArray raw(bytes, '\0');
  for (char &byte : raw)
    byte = char(QRandomGenerator::global()->bounded(256));
  return QString::fromLatin1(raw.toHex());
}

} // namespace

std::variant<SignInCodes::Issued, QString> SignInCodes::request(const QString &email) {
  const QString key = normalEmail(email);
  if (!plausibleEmail(key))
    return kOtpInvalidEmail;
  // Padded on the left to six digits: 42 becomes "000042".
  const QString code =
      QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1'000'000), 6, 10, QLatin1Char('0'));
  const QString trackId = QStringLiteral("track-") + randomHex(8);
  Track track{.email = key, .code = code, .issued = {}, .misses = 0};
  track.issued.start();
  m_tracks.insert(trackId, track);
  m_lastCodes.insert(key, code);
  if (m_codeListener)
    m_codeListener(key, code);
  return Issued{.trackId = trackId, .code = code};
}

std::variant<SignInCodes::Verified, QString> SignInCodes::verify(const QString &trackId,
                                                                 const QString &code) {
  const auto track = m_tracks.find(trackId);
  // An id already used up gets the same text as an expired one.
  if (track == m_tracks.end())
    return kOtpExpiredCode;
  // Checked before the code is compared, so after five misses even the right code is refused.
  if (track->misses >= kMaxMisses)
    return kOtpTooManyAttempts;
  if (track->issued.elapsed() >= m_codeLifetime.count())
    return kOtpExpiredCode;
  if (code != track->code) {
    ++track->misses;
    return kOtpWrongCode;
  }
  const QString email = track->email;
  m_tracks.erase(track);
  return Verified{.email = email};
}

QString SignInCodes::lastCode(const QString &email) const {
  return m_lastCodes.value(normalEmail(email));
}

} // namespace ostrel::test
