// The fake service as a program of its own, for running the app on one machine: sign-in codes
// are printed here instead of mailed, and the accounts live in the folder given.

#include "fake_service/fake_accounts.h"
#include "fake_service/fake_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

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
                               QStringLiteral("Where the accounts and large uploads are kept."));
  const QCommandLineOption portOption(QStringLiteral("port"),
                                      QStringLiteral("The port; a free one when absent."),
                                      QStringLiteral("port"), QStringLiteral("0"));
  parser.addOption(portOption);
  parser.process(app);
  bool portOk = false;
  const uint port = parser.value(portOption).toUInt(&portOk);
  if (parser.positionalArguments().size() != 1 || !portOk || port > 65535) {
    std::fputs(parser.helpText().toUtf8().constData(), stderr);
    return 2;
  }

  try {
    const QString folder = parser.positionalArguments().constFirst();
    // Large uploads land beside the accounts, so a service stopped by a signal leaves them in a
    // folder its caller owns.
    ostrel::test::FakeService service(nullptr, quint16(port), folder);
    ostrel::test::FakeAccounts accounts(service, folder);
    accounts.setCodeListener([](const QString &email, const QString &code) {
      printLine(QStringLiteral("code for ") + email + QStringLiteral(": ") + code);
    });
    accounts.serveRestRoutes();
    printLine(QStringLiteral("listening on ") + service.baseUrl());
    return QCoreApplication::exec();
  } catch (const std::exception &error) {
    std::fprintf(stderr, "ostrel-dev-service: %s\n", error.what());
    return 1;
  }
}
