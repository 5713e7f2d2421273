#pragma once

#include "shared/utils/errors.h"
#include "shared/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace ostrel {

// The whole of one login exchange.
inline constexpr std::chrono::milliseconds kLoginTimeLimit{15'000};

// An answer whose body is not JSON.
class LoginFormatError : public OstrelError {
public:
  using OstrelError::OstrelError;
};

// An answer of a status other than 200 and 403; the text names the status only, since the
// service's bodies are never shown.
class LoginHttpError : public OstrelError {
public:
  explicit LoginHttpError(int status)
      : OstrelError(QStringLiteral("HTTP ") + QString::number(status)), m_status(status) {}
  int status() const { return m_status; }

private:
  int m_status;
};

// Where console lines go; the app's goes to standard error.
using ConsoleLine = std::function<void(const QString &line)>;
void printConsoleLine(const QString &line);

// The small request routine of the sign-in, the code check and the sign-out: a JSON POST to
// the service, whose base URL is read at the first request and kept.
class LoginApi {
public:
  LoginApi(std::function<QString()> baseUrl, ConsoleLine console = &printConsoleLine,
           std::chrono::milliseconds limit = kLoginTimeLimit);
  ~LoginApi();

  // The app's routine over ostrelBaseUrl().
  static LoginApi &instance();

  // POSTs `body` to base URL + path, with the bare token in "Authorization" when one is given,
  // and gives the answer's object for status 200. Failures: ForbiddenException with the
  // answer's "error" (else "unknown error") for 403; LoginHttpError for any other status;
  // LoginFormatError for a body that is not JSON (whatever the status); TypeFailure for JSON
  // that is no object; HttpTimeoutError past the limit; HttpTransportError without an answer.
  QCoro::Task<Json> _post(QString path, Json body, std::optional<QString> token = std::nullopt);

private:
  const QString &baseUrl();

  std::function<QString()> m_baseUrlSource;
  std::optional<QString> m_baseUrl;
  ConsoleLine m_console;
  std::chrono::milliseconds m_limit;
  std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace ostrel
