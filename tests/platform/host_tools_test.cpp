/*
 * Checks how battery level and folder choice are read from the system, and how the fake answers in
 * their place. The parsers run over tables of raw output. The battery probe reads a temporary
 * folder laid out like the system's power supplies, one subfolder each with a type and perhaps a
 * capacity file.
 */
#include "platform/host_tools.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace ostrel {
namespace {

TEST(BatteryLevel, ParsesOnlyATrimmedWholeNumberFrom0To100) {
  const struct {
    const char *output;
    std::optional<int> level;
  } cases[] = {
      {"87", 87},
      {" 42\r\n", 42},
      {"0", 0},
      {"100", 100},
      {"", std::nullopt},
      {"101", std::nullopt},
      {"-1", std::nullopt},
      {"55.5", std::nullopt},
      {"abc", std::nullopt},
      {"80\r\n90", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parseBatteryLevel(QString::fromLatin1(c.output)), c.level) << c.output;
}

class PowerSupplies : public ::testing::Test {
protected:
  // A fatal failure here keeps the test body from running without a folder.
  void SetUp() override { ASSERT_TRUE(root.isValid()); }

  void addSupply(const QString &name, const QByteArray &type, const std::optional<QByteArray> &capacity) {
    ASSERT_TRUE(QDir(root.path()).mkpath(name));
    write(name + QStringLiteral("/type"), type);
    // Without a capacity the file is absent, not empty.
    if (capacity)
      write(name + QStringLiteral("/capacity"), *capacity);
  }
  std::optional<int> probe() {
    SystemHostTools tools(root.path());
    return test::runTask(tools.batteryLevel());
  }

  QTemporaryDir root;

private:
  void write(const QString &path, const QByteArray &content) {
    QFile file(root.filePath(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
};

TEST_F(PowerSupplies, GiveTheCapacityOfTheFirstBattery) {
  // The mains supply has a capacity too, so taking its 1 would show that the type was ignored.
  addSupply(QStringLiteral("AC"), "Mains\n", "1\n");
  addSupply(QStringLiteral("BAT1"), "Battery\n", "64\n");
  // Added after BAT1, yet its 93 is expected: the order of creation must not decide.
  addSupply(QStringLiteral("BAT0"), "Battery\n", "93\n");
  EXPECT_EQ(probe(), 93);
}

TEST_F(PowerSupplies, GiveNoneWithoutABatteryOrAReadableCapacity) {
  // The steps build on one folder: empty, then mains only, then a battery without a capacity file.
  EXPECT_EQ(probe(), std::nullopt);
  addSupply(QStringLiteral("AC"), "Mains\n", "1\n");
  EXPECT_EQ(probe(), std::nullopt);
  addSupply(QStringLiteral("BAT0"), "Battery\n", std::nullopt);
  EXPECT_EQ(probe(), std::nullopt);
}

TEST_F(PowerSupplies, MissingRootGivesNone) {
  SystemHostTools tools(root.filePath(QStringLiteral("missing")));
  EXPECT_EQ(test::runTask(tools.batteryLevel()), std::nullopt);
}

TEST(PickedDirectory, TrimsTheOutputAndDropsTrailingSeparators) {
  // The line end goes first, which exposes the separator behind it; repeated separators all go,
  // and inner spaces stay.
  const struct {
    const char *output;
    std::optional<QString> folder;
  } cases[] = {
      {"", std::nullopt},
      {" \r\n", std::nullopt},
      {"D:\\\r\n", QStringLiteral("D:")},
      {"C:\\Users\\me\\Logs\\\r\n", QStringLiteral("C:\\Users\\me\\Logs")},
      {"/home/me/logs//", QStringLiteral("/home/me/logs")},
      {"/home/me/my logs", QStringLiteral("/home/me/my logs")},
  };
  for (const auto &c : cases)
    EXPECT_EQ(pickedDirectory(QString::fromLatin1(c.output)), c.folder) << c.output;
}

TEST(FakePickDirectory, AnswersAsSetAndCounts) {
  FakeHostTools tools;
  EXPECT_EQ(test::runTask(tools.pickDirectory()), std::nullopt);
  tools.setPickedDirectory(QStringLiteral("/tmp/out"));
  EXPECT_EQ(test::runTask(tools.pickDirectory()), QStringLiteral("/tmp/out"));
  // The pick made before an answer was set counts as well.
  EXPECT_EQ(tools.directoryPicks(), 2);
}

} // namespace
} // namespace ostrel
