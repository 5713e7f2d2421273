#pragma once

#include "app/markdown/markdown_blocks.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace ostrel {

// A Markdown text as blocks for QML, with the app's link rule behind its links. Made in QML,
// it parses once its first text and look are all set, not at each of them.
class MarkdownDocument : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY blocksChanged)
  Q_PROPERTY(
      QVariantMap mentionMembersById READ mentionMembersById WRITE setMentionMembersById NOTIFY blocksChanged)
  Q_PROPERTY(QStringList mentionNames READ mentionNames WRITE setMentionNames NOTIFY blocksChanged)
  Q_PROPERTY(QList<ostrel::MarkdownBlock> blocks READ blocks NOTIFY blocksChanged)
  Q_PROPERTY(QColor linkColour READ linkColour CONSTANT)

public:
  using DeviceCommandRunner = std::function<void(const QString &path)>;

  explicit MarkdownDocument(QObject *parent = nullptr);

  // Where "/cmd/" links go in every document: the app's navigator, or a test's recorder.
  static void setDeviceCommandRunner(DeviceCommandRunner runner);

  QString text() const { return m_text; }
  void setText(const QString &text);
  QVariantMap mentionMembersById() const { return m_look.mentionMembersById; }
  void setMentionMembersById(const QVariantMap &members);
  QStringList mentionNames() const { return m_look.mentionNames; }
  void setMentionNames(const QStringList &names);
  const QList<MarkdownBlock> &blocks() const { return m_blocks; }
  QColor linkColour() const { return QColor::fromRgba(kMarkdownLinkColour); }

  // A tap on a link of the rendered text (Text.onLinkActivated).
  Q_INVOKABLE void activateLink(const QString &url);

  void classBegin() override { m_building = true; }
  void componentComplete() override;

signals:
  void blocksChanged();
  // A link into the service's web address: its in-app path.
  void inAppLink(const QString &path);

private:
  void rebuild();

  QString m_text;
  MarkdownLook m_look;
  QList<MarkdownBlock> m_blocks;
  // Set between classBegin and componentComplete: the properties arrive one by one then.
  bool m_building = false;
};

} // namespace ostrel
