// ostrel-dev-service: a local stand-in for the Ostrel service, for running the app on one machine.
// Sign-in codes are printed here instead of mailed; the accounts, their ops and their files live
// in the folder given.

#include "dev_service/accounts_import.h"
#include "dev_service/dev_service.h"
#include "dev_service/dev_store.h"
#include "dev_service/workspace_seed.h"
#include "fake_service/fake_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <exception>

namespace {

// Flushes each line at once, because stdout into a pipe is block-buffered and a script waiting for
// a code or the address would otherwise not see it until the buffer filled.
void printLine(const QString &line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("ostrel-dev-service"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("A local stand-in for the Ostrel service on 127.0.0.1."));
  parser.addHelpOption();
  parser.addPositionalArgument(QStringLiteral("folder"),
                               QStringLiteral("Where the accounts, their ops and their files are kept."));
  const QCommandLineOption portOption(QStringLiteral("port"),
                                      QStringLiteral("The port; a free one when absent."),
                                      QStringLiteral("port"), QStringLiteral("0"));
  const QCommandLineOption revokeOption(QStringLiteral("revoke"),
                                        QStringLiteral("Ends every sign-in of the account, then exits."),
                                        QStringLiteral("EMAIL"));
  const QCommandLineOption seedOption(
      QStringLiteral("seed"),
      QStringLiteral("Puts a generated workspace of TASKS tasks (given after the e-mail) into the account, "
                     "then exits: --seed EMAIL TASKS."),
      QStringLiteral("EMAIL"));
  parser.addOption(portOption);
  parser.addOption(revokeOption);
  parser.addOption(seedOption);
  parser.process(app);
  bool portOk = false;
  // The port stays a uint until its range is checked below: 65536 cast straight to quint16 would
  // wrap to 0. Text such as "abc" leaves portOk false and leads to the help text.
  const uint port = parser.value(portOption).toUInt(&portOk);
  const QStringList positional = parser.positionalArguments();
  // The seed's number of tasks follows its e-mail, so it comes as a second positional argument.
  const qsizetype wanted = parser.isSet(seedOption) ? 2 : 1;
  // Without --seed nothing is parsed into tasksOk, so it starts true; with --seed it starts false
  // and turns true once the second positional reads as a number. The folder must come first: `data
  // --seed EMAIL 50` gives {data, 50}, while `--seed EMAIL 50 data` gives {50, data}, where "data"
  // is no number and the help is printed.
  bool tasksOk = wanted == 1;
  const int tasks = wanted == 2 && positional.size() == 2 ? positional[1].toInt(&tasksOk) : 0;
  // The count is checked before the folder is opened, so the constFirst() below has an element to
  // return. Wrong usage exits with 2, a failure while running with 1.
  if (positional.size() != wanted || !portOk || port > 65535 || !tasksOk || (wanted == 2 && tasks < 1)) {
    std::fputs(parser.helpText().toUtf8().constData(), stderr);
    return 2;
  }

  try {
    const QString folder = positional.constFirst();
    if (!QDir().mkpath(folder))
      throw std::runtime_error("cannot make the folder " + folder.toStdString());
    ostrel::dev::DevStore store(QDir(folder).filePath(QStringLiteral("service.db")));
    // Comes before the import, so a revoke looks the account up among those already in the
    // database.
    if (parser.isSet(revokeOption)) {
      const QString email = parser.value(revokeOption);
      const std::optional<qint64> account = store.accountByEmail(email);
      if (!account) {
        std::fprintf(stderr, "ostrel-dev-service: no account %s\n", qPrintable(email));
        return 1;
      }
      printLine(QStringLiteral("ended %1 sign-ins of %2").arg(store.revoke(*account)).arg(email));
      return 0;
    }
    // Runs ahead of both the seed and the server, so either one starts from the store as the
    // import leaves it.
    ostrel::dev::importAccountsJson(store, folder);
    if (parser.isSet(seedOption)) {
      const QString email = parser.value(seedOption);
      const qint64 ops = ostrel::dev::seedWorkspace(store, email, tasks, folder);
      printLine(QStringLiteral("seeded %1 tasks (%2 ops) into %3").arg(tasks).arg(ops).arg(email));
      return 0;
    }

    // Large uploads land in the folder too, so that a kept file only moves.
    ostrel::test::FakeService front(nullptr, quint16(port), folder);
    front.setRecording(false);
    // Declared after the front and the store it is given, so it is destroyed before them.
    ostrel::dev::DevService service(front, store, folder);
    service.setCodeListener([](const QString &email, const QString &code) {
      printLine(QStringLiteral("code for ") + email + QStringLiteral(": ") + code);
    });
    // Printed once the service and its code listener are in place, so a script may wait for this
    // line before its first request. Without --port, it is also where the address to use is shown.
    printLine(QStringLiteral("listening on ") + front.baseUrl());
    return QCoreApplication::exec();
  } catch (const std::exception &error) {
    std::fprintf(stderr, "ostrel-dev-service: %s\n", error.what());
    return 1;
  }
}
