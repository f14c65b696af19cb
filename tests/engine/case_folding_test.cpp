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

namespace {

// Folding as the alphabet table reads: one replacement pass per capital, in
// the order of the alphabet, then A-Z.
QByteArray tableKey(QByteArray text)
{
    const char *const capitals = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
    const char *const smalls = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    for (int letter = 0; letter < 33; ++letter) {
        const QByteArray capital(capitals + 2 * letter, 2);
        const QByteArray small(smalls + 2 * letter, 2);
        QByteArray out;
        for (qsizetype i = 0; i < text.size();) {
            if (text.mid(i, 2) == capital) {
                out += small;
                i += 2;
            } else {
                out += text[i++];
            }
        }
        text = out;
    }
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return text;
}

} // namespace

TEST(CaseFolding, OnePassFoldsAsTheTableDoesOnAnyBytes)
{
    // Bytes near the Cyrillic lead bytes and the Latin capitals, mixed at random,
    // so that split and broken letters occur often.
    const unsigned char pool[] = {0xD0, 0xD1, 0x81, 0x8F, 0x90, 0x9F, 0xA0, 0xAF, 0xB0, 0x91,
                                  'A', 'Z', 'a', '@', '[', ' ', 0x00, 0xFF};
    quint32 seed = 12345;
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 16; };
    for (int round = 0; round < 3000; ++round) {
        QByteArray text;
        const int length = int(next() % 12);
        for (int i = 0; i < length; ++i)
            text += char(pool[next() % sizeof pool]);
        const QByteArray expected = tableKey(text);
        ASSERT_EQ(SearchKey(text), expected) << text.toHex().constData();
        QByteArray raw(text.size(), '?');
        SearchKeyInto(text.constData(), text.size(), raw.data());
        ASSERT_EQ(raw, expected) << text.toHex().constData();
    }
}
