/*
 * Builds fixed-length keys by drawing each character independently from one alphabet.
 */
#include "shared/utils/random_text.h"

namespace ostrel {
namespace {

constexpr QStringView kAlphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kIdempotencyKeyLength = 10;

} // namespace

QString generateRandomString(QRandomGenerator &random) {
  QString key;
  key.reserve(kIdempotencyKeyLength);
  for (int i = 0; i < kIdempotencyKeyLength; ++i)
    key += kAlphabet[random.bounded(static_cast<int>(kAlphabet.size()))];
  return key;
}

} // namespace ostrel
