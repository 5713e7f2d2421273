#pragma once

#include "dev_service/dev_store.h"
#include "fake_service/fake_rest_routes.h"
#include "fake_service/fake_service.h"
#include "fake_service/sign_in_codes.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

namespace ostrel::dev {

// The service's routes on the HTTP front, answered from the store for the account of each
// request's token: sign-in by e-mail code, the sync pull and push, the REST calls, and the files
// of tasks. Every account whose pull gains ops has its sockets woken with "sync_dirty".
class DevService {
public:
  // `front` and `store` must outlive the service; the files are kept in `folder`.
  DevService(test::FakeService &front, DevStore &store, QString folder);

  // Told every code as it is issued (the program prints it).
  void setCodeListener(std::function<void(const QString &email, const QString &code)> listener) {
    m_codes.setCodeListener(std::move(listener));
  }

private:
  using Answer = test::ScriptedAnswer;
  using Request = test::RecordedRequest;

  Answer requestOtp(const Request &request);
  Answer verifyOtp(const Request &request);
  Answer signOut(const Request &request);
  Answer pull(const Request &request);
  Answer push(const Request &request);
  // Ends every sign-in of the account.
  Answer deleteAccount(qint64 account);
  Answer updateSettings(qint64 account, const Json &body);
  Answer checkUser(const Json &body) const;
  Answer inviteMember(qint64 account, const Json &body);
  Answer createFileUploading(qint64 account, const Json &body);
  Answer fileUploaded(qint64 account, const Json &body);
  // The routes of one file: its address for members, its upload and its download.
  void installFileRoutes(const QString &id);
  QString filePath(const QString &id) const;

  // An "/api/" route for the account of the bare token in "Authorization".
  void apiRoute(const QByteArray &method, const QString &path,
                std::function<Answer(qint64 account, const Json &body)> handler);
  std::optional<qint64> bearerAccount(const Request &request) const;
  // What the tests' REST routes keep for the account (its REST-mode projects and tasks).
  test::FakeRestState *restState(qint64 account);
  // "sync_dirty" to every open socket of the accounts but the sender's.
  void wake(const Woken &accounts, const QString &senderConnectionId = {});
  // The account of the token a socket was opened with; none once that sign-in ended.
  std::optional<qint64> socketAccount(const test::RecordedSocket &socket) const;
  // Closes the open sockets whose sign-in ended, so that their app finds it out at once.
  void closeEndedSockets();

  test::FakeService &m_front;
  DevStore &m_store;
  QString m_folder;
  test::SignInCodes m_codes;
  std::map<qint64, std::unique_ptr<test::FakeRestState>> m_rest;
  // A sign-in ended from the console (--revoke) shows only in the store.
  QTimer m_endedSockets;
};

} // namespace ostrel::dev
