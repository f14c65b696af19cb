#pragma once

#include <QByteArray>

// The plain rule of the end of the member list: a page ends the list when
// the end text stands somewhere outside every member's name. A name runs from
// the end of an owner marker to the next "</span>", or to the end of the page
// when none follows. Every occurrence is tried against every owner marker
// before it: slow and obvious, the definition the cutter is held to.
inline bool endTextOutsideNames(const QByteArray &page)
{
    const QByteArray end = QByteArrayLiteral("Ни одного");
    const QByteArray owner = QByteArrayLiteral("class=\"ii_owner\">");
    const QByteArray spanClose = QByteArrayLiteral("</span>");
    for (qsizetype at = page.indexOf(end); at >= 0; at = page.indexOf(end, at + 1)) {
        bool insideAName = false;
        for (qsizetype o = page.indexOf(owner); o >= 0 && o + owner.size() <= at; o = page.indexOf(owner, o + 1)) {
            const qsizetype close = page.indexOf(spanClose, o + owner.size());
            if (close < 0 || close >= at)
                insideAName = true;
        }
        if (!insideAName)
            return true;
    }
    return false;
}
