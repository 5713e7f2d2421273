#include "shared/utils/lower_case.h"

#include <QString>

#include <array>

namespace ostrel {

namespace {

constexpr char16_t kFinalSigma = u'\u03C2';
constexpr char16_t kSigma = u'\u03C3';

// Each code unit of the Basic Multilingual Plane to its folded lower case. 0 stands for "no single
// code unit": a surrogate, or a letter whose lower case is longer (U+0130 becomes "i" and a
// combining dot).
class LowerTable {
public:
  LowerTable() {
    constexpr int blockSize = 256;
    for (int first = 0; first < 0x10000; first += blockSize) {
      if (QChar::isSurrogate(char32_t(first)))
        continue;
      QString block(blockSize, Qt::Uninitialized);
      for (int i = 0; i < blockSize; ++i)
        block[i] = QChar(char16_t(first + i));
      const QString lowered = block.toLower();
      // A block where no letter grows maps unit to unit; otherwise each unit is looked at alone.
      for (int i = 0; i < blockSize; ++i) {
        if (lowered.size() == blockSize) {
          m_lower[size_t(first + i)] = lowered[i].unicode();
          continue;
        }
        const QString one = QString(block[i]).toLower();
        m_lower[size_t(first + i)] = one.size() == 1 ? one[0].unicode() : 0;
      }
    }
    m_lower[kFinalSigma] = kSigma;
  }

  char16_t of(char16_t unit) const { return m_lower[unit]; }

private:
  std::array<char16_t, 0x10000> m_lower{};
};

} // namespace

QString lowerCaseFolded(QStringView text) {
  QString lowered = text.toString().toLower();
  lowered.replace(QChar(kFinalSigma), QChar(kSigma));
  return lowered;
}

QByteArray lowerCaseUtf8(QStringView text) {
  static const LowerTable table;
  // Three bytes are the most that one code unit of the plane takes.
  QByteArray utf8(text.size() * 3, Qt::Uninitialized);
  char *out = utf8.data();
  for (const QChar unit : text) {
    char16_t lower = unit.unicode();
    if (lower >= 'A' && lower <= 'Z') {
      lower += 'a' - 'A';
    } else if (lower >= 0x80) {
      lower = table.of(lower);
      if (lower == 0)
        return lowerCaseFolded(text).toUtf8();
    }
    if (lower < 0x80) {
      *out++ = char(lower);
    } else if (lower < 0x800) {
      *out++ = char(0xC0 | (lower >> 6));
      *out++ = char(0x80 | (lower & 0x3F));
    } else {
      *out++ = char(0xE0 | (lower >> 12));
      *out++ = char(0x80 | ((lower >> 6) & 0x3F));
      *out++ = char(0x80 | (lower & 0x3F));
    }
  }
  utf8.truncate(out - utf8.constData());
  return utf8;
}

} // namespace ostrel
