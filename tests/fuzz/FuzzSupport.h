#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Shared by the fuzz targets: a failed invariant prints what broke and aborts,
// which libFuzzer reports as a crash together with the input that caused it.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

inline QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

inline bool hasLineBreak(QByteArrayView text)
{
    return text.contains('\r') || text.contains('\n');
}

// Splits at every occurrence of separator (the pieces between them, all kept).
inline QByteArrayList splitAt(const QByteArray &data, const QByteArray &separator)
{
    QByteArrayList pieces;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = data.indexOf(separator, from);
        if (at < 0) {
            pieces.append(data.mid(from));
            return pieces;
        }
        pieces.append(data.mid(from, at - from));
        from = at + separator.size();
    }
}
