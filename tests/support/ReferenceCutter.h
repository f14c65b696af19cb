#pragma once

#include "PageCutter.h"

// The page cut as the program did it before the cutter read member blocks
// and raw bytes: the whole page normalised into a copy, a "previous name" and
// a "previous link" that stop the passes. Kept unchanged as the reference for
// the differential tests and the benchmarks, but for the end of the list: the
// end text counts only outside the members' names (EndText.h), and for a
// member's anchor of its own, which never ends the link pass even where its
// link equals the one before, as in the program now.
namespace kessamont::reference {

struct ReferenceState
{
    QByteArray previousName = QByteArrayLiteral("noneprev");
    QByteArray previousLink;
};

PageCut cutMemberPage(const QByteArray &page, ReferenceState &state,
                      qsizetype maxPieceBytes = DefaultMaxPieceBytes);

} // namespace kessamont::reference
