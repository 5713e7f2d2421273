#pragma once

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace ostrel::test {

// What cmd.exe makes of the text after "/c": carets outside quotes escape the next character;
// an unescaped special character would be acted on, which fails the test.
inline QString cmdPassesOn(const QString &line) {
  QString out;
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line.at(i);
    if (!quoted && c == QLatin1Char('^') && i + 1 < line.size()) {
      out += line.at(++i);
      continue;
    }
    if (c == QLatin1Char('"'))
      quoted = !quoted;
    else if (!quoted && QStringLiteral("&|<>()").contains(c))
      ADD_FAILURE() << "cmd.exe would act on " << c.toLatin1() << " in " << line.toStdString();
    out += c;
  }
  return out;
}

// How a Windows program splits its command line: the program name ends at the next quote or
// white space; then backslashes before a quote halve and an odd one escapes the quote.
inline QStringList childSplits(const QString &line) {
  QStringList argv;
  qsizetype i = 0;
  QString program;
  if (line.startsWith(QLatin1Char('"'))) {
    const qsizetype end = line.indexOf(QLatin1Char('"'), 1);
    program = line.mid(1, end - 1);
    i = end + 1;
  } else {
    while (i < line.size() && !line.at(i).isSpace())
      program += line.at(i++);
  }
  argv.append(program);
  while (i < line.size()) {
    while (i < line.size() && line.at(i).isSpace())
      ++i;
    if (i >= line.size())
      break;
    QString argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !line.at(i).isSpace())) {
      qsizetype backslashes = 0;
      while (i < line.size() && line.at(i) == QLatin1Char('\\')) {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line.at(i) == QLatin1Char('"')) {
        argument += QString(backslashes / 2, QLatin1Char('\\'));
        if (backslashes % 2 == 1)
          argument += QLatin1Char('"');
        else
          quoted = !quoted;
        ++i;
      } else {
        argument += QString(backslashes, QLatin1Char('\\'));
        if (i < line.size() && (quoted || !line.at(i).isSpace()))
          argument += line.at(i++);
      }
    }
    argv.append(argument);
  }
  return argv;
}

} // namespace ostrel::test
