// Finding markers with vectors of bytes gives what a plain search gives, at
// every start, for markers of every length, near the ends of the text and
// across vector borders.
#include "MarkerSearch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace kessamont;

TEST(MarkerSearch, FindsWhatAPlainSearchFinds)
{
    std::mt19937 random(5);
    // Few different bytes, so that first and last bytes match often
    // without the marker being there.
    const std::string alphabet = "<>/a\"\r\n\xD0";
    std::uniform_int_distribution<int> letter(0, int(alphabet.size()) - 1);
    const auto randomText = [&](std::size_t size) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i)
            text += alphabet[std::size_t(letter(random))];
        return text;
    };
    const std::string markers[] = {"</a>", "<a href=\"", "\" class=\"inline_item\">", "<>", "a/a", "\r\n\r\n",
                                   "\xD0\xD0", std::string(40, 'a'), std::string("\0<", 2)};
    for (int round = 0; round < 300; ++round) {
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 200)(random);
        std::string text = randomText(size);
        for (const std::string &marker : markers) {
            // Put the marker in at a random place now and then, at the very end too.
            std::string withMarker = text;
            if (round % 3 == 0 && withMarker.size() >= marker.size()) {
                const std::size_t at = round % 2 ? withMarker.size() - marker.size()
                                                 : std::size_t(random()) % (withMarker.size() - marker.size() + 1);
                withMarker.replace(at, marker.size(), marker);
            }
            const std::string_view view(withMarker);
            for (std::size_t from = 0; from <= view.size() + 1; ++from) {
                const std::size_t expected = from > view.size() ? std::string_view::npos : view.find(marker, from);
                ASSERT_EQ(markers::find(view, marker, from), expected) << round << " " << from;
                ASSERT_EQ(markers::findPortable(view, marker, from), expected) << round << " " << from;
            }
        }
    }
}

TEST(MarkerSearch, ShortMarkersAndEmptyTexts)
{
    EXPECT_EQ(markers::find("", "</a>"), std::string_view::npos);
    EXPECT_EQ(markers::find("</a", "</a>"), std::string_view::npos);
    EXPECT_EQ(markers::find("x</a>", "</a>"), 1u);
    EXPECT_EQ(markers::find("abcabc", "c", 3), 5u);
    EXPECT_EQ(markers::findPortable("abcabc", "bc", 2), 4u);
}
