#pragma once

#include <QByteArray>
#include <QStringView>

namespace ostrel {

// The UTF-8 of the text lower-cased, always equal to `text.toString().toLower().toUtf8()`. Text
// whose every code point lies in the Basic Multilingual Plane and lower-cases to one code unit
// (nearly all text) is lower-cased and encoded in one pass from a table made from Qt's own
// mapping; any other text takes Qt's way.
QByteArray lowerCaseUtf8(QStringView text);

} // namespace ostrel
