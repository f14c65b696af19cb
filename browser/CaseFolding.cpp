#include "CaseFolding.h"

namespace kessamont {

namespace {

// One left-to-right pass. UTF-8: А..П = D0 90..D0 9F -> D0 B0..D0 BF;
// Р..Я = D0 A0..D0 AF -> D1 80..D1 8F; Ё = D0 81 -> D1 91. One pass gives what
// pair-by-pair replacement gives, as no replacement produces a capital. With
// `Latin`, A-Z become a-z as well: those bytes never occur inside a Cyrillic
// letter, so folding both in the same pass equals folding one after the other.
template <bool Latin>
void fold(const char *in, qsizetype n, char *out)
{
    qsizetype i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c == 0xD0 && i + 1 < n) {
            const auto second = static_cast<unsigned char>(in[i + 1]);
            if (second >= 0x90 && second <= 0x9F) {
                out[i] = char(0xD0);
                out[i + 1] = char(second + 0x20);
                i += 2;
                continue;
            }
            if (second >= 0xA0 && second <= 0xAF) {
                out[i] = char(0xD1);
                out[i + 1] = char(second - 0x20);
                i += 2;
                continue;
            }
            if (second == 0x81) {
                out[i] = char(0xD1);
                out[i + 1] = char(0x91);
                i += 2;
                continue;
            }
        }
        out[i] = (Latin && c >= 'A' && c <= 'Z') ? char(c + 32) : char(c);
        ++i;
    }
}

template <bool Latin>
QByteArray folded(const QByteArray &text)
{
    if (text.isEmpty())
        return text;
    QByteArray out(text.size(), Qt::Uninitialized);
    fold<Latin>(text.constData(), text.size(), out.data());
    return out;
}

} // namespace

QByteArray LowerCyrillic(const QByteArray &text)
{
    return folded<false>(text);
}

QByteArray SearchKey(const QByteArray &text)
{
    return folded<true>(text);
}

void SearchKeyInto(const char *text, qsizetype size, char *key)
{
    fold<true>(text, size, key);
}

} // namespace kessamont
