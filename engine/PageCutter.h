#pragma once

#include <QByteArray>
#include <QByteArrayList>

namespace kessamont {

// What one member-list page holds, cut out of its HTML by the list's fixed
// markers. Pure: no files, no downloads, safe on any thread.
struct PageCut
{
    QByteArrayList names;        // the members' names, one line each
    QByteArrayList links;        // the members' link paths, one line each
    bool lastPage = false;       // the page holds the end text of the list
    bool hasMemberBlock = false; // the page holds at least one member block
    bool complete = false;       // the page's closing markup is there: it was not cut short
    bool pieceTooLong = false;   // a name or link longer than the limit: not the list's layout
};

// What the cuts of one reading carry from one page to the next. A new
// reading starts with a fresh state.
struct CutState
{
    QByteArray previousName = QByteArrayLiteral("noneprev");
    QByteArray previousLink;
};

inline constexpr qsizetype DefaultMaxPieceBytes = 16 * 1024;

// Cuts the names and the links out of one downloaded page (raw bytes, any
// line breaks). Names and line breaks inside them become single lines: a
// line break in a name is one space, in a link nothing.
PageCut cutMemberPage(const QByteArray &page, CutState &state,
                      qsizetype maxPieceBytes = DefaultMaxPieceBytes);

} // namespace kessamont
