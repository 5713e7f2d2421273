#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace ostrel {

// The text as the search compares it: lower-cased by QString::toLower, which maps every code point
// on its own whatever stands around it (so every capital sigma becomes "σ"), then each final sigma
// "ς" folded into "σ", so that a word typed in capitals, in small letters with its final form, or
// with "σ" at its end finds the others, and a word's start finds the longer word.
QString lowerCaseFolded(QStringView text);

// The UTF-8 of lowerCaseFolded(text). Text whose every code point lies in the Basic Multilingual
// Plane and lower-cases to one code unit (nearly all text) is folded and encoded in one pass from a
// table made from Qt's own mapping; any other text takes lowerCaseFolded's way.
QByteArray lowerCaseUtf8(QStringView text);

} // namespace ostrel
