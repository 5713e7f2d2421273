// The fake service as its own program: it says where it listens, prints each code it issues,
// answers for the account of the token and keeps its accounts in the folder it was given.

#include "support/build_paths.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace ostrel::test {
namespace {

using Json = nlohmann::ordered_json;

class DevService {
public:
  explicit DevService(const QString &folder) {
    m_process.setProgram(build_paths::devServiceExecutable());
    m_process.setArguments({folder});
    m_process.start();
  }
  ~DevService() {
    m_process.kill();
    m_process.waitForFinished();
  }

  // The next line it prints; empty when none comes.
  QString nextLine() {
    waitUntil([this] { return m_process.canReadLine(); });
    return QString::fromUtf8(m_process.readLine()).trimmed();
  }

private:
  QProcess m_process;
};

struct Answer {
  int status = 0;
  Json body;
};

Answer answerOf(QNetworkReply *sent) {
  const std::unique_ptr<QNetworkReply> reply(sent);
  EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
  const QByteArray text = reply->readAll();
  return Answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                Json::parse(text.constBegin(), text.constEnd(), nullptr, false)};
}

QNetworkRequest requestTo(const QString &url, const QByteArray &token) {
  QNetworkRequest request{QUrl(url)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  if (!token.isEmpty())
    request.setRawHeader("Authorization", token);
  return request;
}

Answer post(QNetworkAccessManager &client, const QString &url, const Json &body,
            const QByteArray &token = {}) {
  return answerOf(client.post(requestTo(url, token), QByteArray::fromStdString(body.dump())));
}

Answer get(QNetworkAccessManager &client, const QString &url, const QByteArray &token) {
  return answerOf(client.get(requestTo(url, token)));
}

TEST(DevServiceProgram, PrintsItsAddressAndEachCodeAndKeepsItsAccounts) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QNetworkAccessManager client;
  QByteArray token;
  {
    DevService service(folder.path());
    const QString listening = service.nextLine();
    const QRegularExpressionMatch address =
        QRegularExpression(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+)$")).match(listening);
    ASSERT_TRUE(address.hasMatch()) << listening.toStdString();
    const QString base = address.captured(1);

    const Answer requested = post(client, base + "/api/request-otp", Json{{"email", "dev@example.com"}});
    ASSERT_EQ(requested.status, 200);
    const QRegularExpressionMatch code =
        QRegularExpression(QStringLiteral("^code for dev@example\\.com: (\\d{6})$"))
            .match(service.nextLine());
    ASSERT_TRUE(code.hasMatch());
    const Answer verified = post(client, base + "/api/verify-otp",
                                 Json{{"track_id", requested.body["track_id"]},
                                      {"code", code.captured(1).toStdString()},
                                      {"app_info", Json::object()}});
    ASSERT_EQ(verified.status, 200);
    EXPECT_EQ(verified.body["user"]["email"], "dev@example.com");
    token = QByteArray::fromStdString(verified.body["token"].get<std::string>());
    EXPECT_EQ(get(client, base + "/api/whoami", token).body["email"], "dev@example.com");
    EXPECT_EQ(post(client, base + "/api/update-settings", Json{{"name", "Разработчик"}}, token).status, 200);
  }

  // Started again on the same folder, it still knows the token and the new name.
  DevService again(folder.path());
  const QString base = again.nextLine().section(QLatin1Char(' '), 2);
  EXPECT_EQ(get(client, base + "/api/whoami", token).body["name"], "Разработчик");
  EXPECT_EQ(post(client, base + "/api/sign-out", Json{{"token", token.toStdString()}}, token).status, 200);
  EXPECT_EQ(post(client, base + "/api/sign-out", Json{{"token", token.toStdString()}}, token).status, 403)
      << "the token died";
}

} // namespace
} // namespace ostrel::test
