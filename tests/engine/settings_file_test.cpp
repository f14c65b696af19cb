#include "SettingsFile.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

using namespace kessamont;

TEST(SettingsFile, ReadsBothLinesWhateverTheLineEnds)
{
    struct Case { QByteArray content; QByteArray address; int interval; };
    const Case cases[] = {
        {"vk.com/club1\r\n7200000\r\n", "vk.com/club1", 7200000},
        {"vk.com/club1\n7200000\n", "vk.com/club1", 7200000},
        {"vk.com/club1\r7200000", "vk.com/club1", 7200000},
        {" vk.com/club1 \r\n1800000\r\nthird line\r\n", " vk.com/club1 ", 1800000},
        {"http://vk.com/club1\r\n86400000\r\n", "http://vk.com/club1", 86400000},
        // Line 2 missing or not a positive whole number: one hour.
        {"vk.com/club1\r\n", "vk.com/club1", 3600000},
        {"vk.com/club1\r\n\r\n", "vk.com/club1", 3600000},
        {"vk.com/club1\r\nчас\r\n", "vk.com/club1", 3600000},
        {"vk.com/club1\r\n-5\r\n", "vk.com/club1", 3600000},
        {"vk.com/club1\r\n+5\r\n", "vk.com/club1", 3600000},
        {"vk.com/club1\r\n0\r\n", "vk.com/club1", 3600000},
        {"vk.com/club1\r\n12ab\r\n", "vk.com/club1", 3600000},
        {"vk.com/club1\r\n99999999999\r\n", "vk.com/club1", 3600000},
        {"vk.com/club1\r\n 600000 \r\n", "vk.com/club1", 600000},
        // Below a minute a timer would flood the site with checks: one hour.
        {"vk.com/club1\r\n1\r\n", "vk.com/club1", 3600000},
        {"vk.com/club1\r\n59999\r\n", "vk.com/club1", 3600000},
        {"vk.com/club1\r\n60000\r\n", "vk.com/club1", 60000},
        // Line 1 missing: an empty address.
        {"", "", 3600000},
    };
    for (const Case &c : cases) {
        TestFolder folder;
        folder.write("settings.isf", c.content);
        const auto values = settings::read(folder.path("settings.isf"));
        ASSERT_TRUE(values.has_value());
        EXPECT_EQ(values->communityAddress, c.address) << c.content.constData();
        EXPECT_EQ(values->checkInterval, c.interval) << c.content.constData();
    }
}

TEST(SettingsFile, MissingFileMeansNotSetUp)
{
    TestFolder folder;
    EXPECT_FALSE(settings::read(folder.path("settings.isf")).has_value());
    EXPECT_FALSE(settings::rewriteCheckInterval(folder.path("settings.isf"), 1800000));
    EXPECT_FALSE(folder.exists("settings.isf"));
}

TEST(SettingsFile, CreateWritesExactlyTwoLinesAndReplacesAnOlderFile)
{
    TestFolder folder;
    folder.write("settings.isf", "vk.com/old\n43200000\nthird\n");
    ASSERT_TRUE(settings::create(folder.path("settings.isf"), "vk.com/club1"));
    EXPECT_EQ(folder.read("settings.isf"), QByteArray("vk.com/club1\r\n3600000\r\n"));
}

TEST(SettingsFile, RewritingSingleLinesKeepsTheOthersAndMakesEveryEndCrLf)
{
    struct Case { QByteArray before; std::optional<QByteArray> line1, line2; QByteArray after; };
    const Case cases[] = {
        {"vk.com/a\n3600000\nthird\rfourth", std::nullopt, "1800000", "vk.com/a\r\n1800000\r\nthird\r\nfourth\r\n"},
        {"vk.com/a\r\n7200000\r\nthird\r\n", "vk.com/b", "7200000", "vk.com/b\r\n7200000\r\nthird\r\n"},
        // Fewer lines than the rewrite uses: padded with empty lines.
        {"vk.com/a", std::nullopt, "1800000", "vk.com/a\r\n1800000\r\n"},
        {"", std::nullopt, "1800000", "\r\n1800000\r\n"},
    };
    for (const Case &c : cases) {
        TestFolder folder;
        folder.write("settings.isf", c.before);
        ASSERT_TRUE(settings::rewrite(folder.path("settings.isf"), c.line1, c.line2));
        EXPECT_EQ(folder.read("settings.isf"), c.after) << c.before.constData();
    }
}

TEST(SettingsFile, ChangeOfCommunityKeepsTheIntervalInForce)
{
    TestFolder folder;
    folder.write("settings.isf", "vk.com/a\r\n43200000\r\n");
    const auto before = settings::read(folder.path("settings.isf"));
    ASSERT_TRUE(settings::rewriteCommunity(folder.path("settings.isf"), "vk.com/b", before->checkInterval));
    const auto after = settings::read(folder.path("settings.isf"));
    EXPECT_EQ(after->communityAddress, "vk.com/b");
    EXPECT_EQ(after->checkInterval, 43200000);
}
