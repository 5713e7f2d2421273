/*
 * Checks which data API ostrel() returns as local mode goes from off through bootstrap to active
 * and off again, and how a context card comment is told by its leading marker. The first test
 * compares object addresses, the second plain text.
 */
#include "app/current_ostrel.h"

#include "app/comment_markers.h"
#include "app/local/local_mode.h"
#include "shared/ostrel.h"
#include "shared/utils/errors.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace ostrel {
namespace {

using namespace ostrel::test;

class NoToken final : public TokenProvider {
public:
  QCoro::Task<std::optional<QString>> getToken() override { co_return std::nullopt; }
};

TEST(CurrentOstrel, CloudWithoutLocalModeFailsBeforeTheOwnerIsKnownThenTheReplicasApi) {
  QTemporaryDir dir;
  MemoryPreferences preferences;
  LocalMode mode(preferences, dir.path());
  Ostrel cloud(QStringLiteral("http://127.0.0.1:9"), std::make_shared<NoToken>(),
               [] { return std::nullopt; });

  EXPECT_EQ(&ostrel(mode, cloud), &cloud);
  runTask(mode.openForBootstrap(QStringLiteral("ann@x.ru")));
  // The replica is open but has no owner yet, so the call throws instead of falling back to the
  // cloud.
  EXPECT_THROW(ostrel(mode, cloud), StateError);
  runTask(mode.completeBootstrap(QStringLiteral("ann@x.ru")));
  ASSERT_NE(mode.api(), nullptr);
  EXPECT_EQ(&ostrel(mode, cloud), mode.api());
  mode.deactivate();
  EXPECT_EQ(&ostrel(mode, cloud), &cloud);
}

TEST(CommentMarkers, ContextCards) {
  CommentView card;
  card.message = QStringLiteral("📌 Контекст\n  что сделано  ");
  EXPECT_TRUE(isContextCard(card));
  EXPECT_EQ(contextCardBody(card), QStringLiteral("что сделано"));
  CommentView plain;
  // The same marker after other text does not make a card.
  plain.message = QStringLiteral("см. 📌 Контекст");
  EXPECT_FALSE(isContextCard(plain));
}

} // namespace
} // namespace ostrel
