#include "CaseFolding.h"

#include <gtest/gtest.h>

using namespace kessamont;

TEST(CaseFolding, LowerCyrillicFoldsTheRussianAlphabetOnly)
{
    struct Case { QByteArray in, out; };
    const Case cases[] = {
        {"ЁЛКА", "ёлка"},
        {"Москва", "москва"},
        {"Ivan", "Ivan"},
        {"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", "абвгдеёжзийклмнопрстуфхцчшщъыьэюя"},
        {"ЄІЇҐЎЈ", "ЄІЇҐЎЈ"},
        {"", ""},
        {"уже строчные", "уже строчные"},
        // Bytes that are not valid UTF-8 pass through; a capital behind them still folds.
        {QByteArray("\xD0\xD0\x90\xFF", 4), QByteArray("\xD0\xD0\xB0\xFF", 4)},
    };
    for (const Case &c : cases) {
        const QByteArray folded = LowerCyrillic(c.in);
        EXPECT_EQ(folded, c.out) << c.in.constData();
        EXPECT_EQ(folded.size(), c.in.size());
    }
}

TEST(CaseFolding, SearchKeyAlsoFoldsBasicLatin)
{
    struct Case { QByteArray in, out; };
    const Case cases[] = {
        {"Ivan ПЕТРОВ", "ivan петров"},
        {"ID 123-АБ", "id 123-аб"},
        {"Ёлка", "ёлка"},
        {"ÉΣ Єва", "ÉΣ Єва"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SearchKey(c.in), c.out) << c.in.constData();
}

TEST(CaseFolding, KeysMatchAsTheSearchUsesThem)
{
    EXPECT_FALSE(SearchKey("Ёлка").contains(SearchKey("елка"))); // Ё is not Е
    EXPECT_NE(SearchKey("Єва"), SearchKey("єва"));
    EXPECT_TRUE(SearchKey("Иван").contains(SearchKey("ван")));
    EXPECT_TRUE(SearchKey("ИВАНОВА Анна").contains(SearchKey("иван")));
}
