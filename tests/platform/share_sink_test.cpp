/*
 * Sharing a file opens its parent folder through the given opener, while sharing text puts it on
 * the clipboard of the running QGuiApplication.
 */
#include "platform/share_sink.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

namespace ostrel {
namespace {

TEST(SystemShareSink, OpensTheFolderOfAFileAndCopiesText) {
  FakeFileOpener opener;
  SystemShareSink sink(opener);
  sink.shareFile(QStringLiteral("/home/me/.ostrel/agents/bob/agent.log"));
  EXPECT_EQ(opener.opened(), QStringList{QStringLiteral("/home/me/.ostrel/agents/bob")});

  EXPECT_EQ(sink.shareText(QStringLiteral("line 1\nline 2")), SharedTo::clipboard);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("line 1\nline 2"));
  // Still one: sharing text opened no folder.
  EXPECT_EQ(opener.opened().size(), 1);
}

} // namespace
} // namespace ostrel
