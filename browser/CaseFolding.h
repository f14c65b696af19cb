#pragma once

#include <QByteArray>

// Case folding for the member search: blind to the case of the 33 letters of
// the Russian alphabet and of basic Latin A-Z, and to nothing else.
namespace kessamont {

// Each capital Russian letter (А-Я and Ё) replaced by its small letter; every
// other byte, invalid UTF-8 included, unchanged. Same length in bytes.
QByteArray LowerCyrillic(const QByteArray &text);

// LowerCyrillic, and then A-Z replaced by a-z: the form in which names and
// search texts are compared.
QByteArray SearchKey(const QByteArray &text);

// SearchKey of the `size` bytes at `text`, written to the same number of bytes
// at `key` (which must not overlap the text). For folding many names into one
// buffer without a string per name.
void SearchKeyInto(const char *text, qsizetype size, char *key);

} // namespace kessamont
