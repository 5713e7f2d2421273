#pragma once

#include "shared/attachments/attachment_store.h"
#include "shared/utils/errors.h"

#include <QCoro/QCoroTimer>
#include <QFile>

#include <chrono>
#include <vector>

namespace ostrel::test {

// Records every upload with the file's content as sent; fails them, or holds them until released, when told
// to.
class FakeAttachmentUploader final : public AttachmentUploader {
public:
  struct Upload {
    QString id;
    QString name;
    std::optional<QString> mime;
    QByteArray bytes;
  };

  QCoro::Task<> upload(QString id, QString name, std::optional<QString> mime, QString file) override {
    QFile sent(file);
    if (!sent.open(QIODevice::ReadOnly))
      throw OstrelError(QStringLiteral("cannot read ") + file);
    uploads.push_back({id, name, mime, sent.readAll()});
    while (held)
      co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (failing)
      throw OstrelError(QStringLiteral("offline"));
  }

  std::vector<Upload> uploads;
  bool failing = false;
  bool held = false;
};

} // namespace ostrel::test
