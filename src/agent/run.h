#pragma once

#include "shared/model/views.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ostrel {

// Where a run finds the files of a task's attachments; the host implements it.
class AttachmentFetcher {
public:
  virtual ~AttachmentFetcher() = default;
  // A readable local file of the attachment, or none; may fail.
  virtual QCoro::Task<std::optional<QString>> localFile(AttachmentView attachment) = 0;
};

// The attachment folder of one run, and the lines of the files copied into it.
struct RunAttachments {
  QString folder;
  QMap<QString, QString> lines; // attachment id → line
  QStringList copied;           // the files this run wrote, for the clean-up
  bool madeFolder = false;
};

// "⏳ Готовлю ответ… (HH:mm)".
QString pulse(const QDateTime &time);
// The progress comment's text: the pulse, the stop link and the output tail.
QString pulseTick(const QDateTime &time, const QString &tail, const QString &stopLink);
// The stop link of a task: the service's public web address + "/cmd/run-stop?task=" + key.
QString runStopLink(const QString &taskKey);
// What to post of the final text: nothing when the agent has answered or the text is blank.
std::optional<QString> finalReply(const QString &text, bool answered);
// The first 8 characters of a longer session id.
QString shortSession(const QString &id);
// The name an attachment's copy gets: the last component of its original name; an empty, ".",
// "..", or one holding control characters gives the attachment id.
QString attachmentCopyName(const AttachmentView &attachment);

// Copies the attachments' files into `files.folder` and gives their lines in order; a failing
// file is logged and passed over.
QCoro::Task<QStringList> materialize(AttachmentFetcher &fetcher, RunAttachments &files,
                                     QList<AttachmentView> attachments, std::function<void(QString)> log);
// Deletes the files this run copied, then the folder when it made it and it is empty.
void cleanUpAttachments(const RunAttachments &files);

} // namespace ostrel
