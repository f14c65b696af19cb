#pragma once

#include "LineList.h"

#include <QByteArray>

namespace kessamont {

// What one member-list page holds, cut out of its HTML by the list's fixed
// markers. Pure: no files, no downloads, safe on any thread.
struct PageCut
{
    LineList names;              // the members' names, one line each
    LineList links;              // the members' link paths, one line each
    bool lastPage = false;       // the page holds the end text of the list outside every name
    bool hasMemberBlock = false; // the page holds at least one member block
    bool complete = false;       // the page's closing markup is there: it was not cut short
    bool pieceTooLong = false;   // a name or link longer than the limit, or links that
                                 // overlap beyond the page's size: not the list's layout

    // Which member each name and each link belongs to. The link pass reads
    // the page member anchor by member anchor (a link, then a cut behind the
    // anchor's "</a>"); a name belongs to the anchor within which it stands,
    // a link to the anchor it was cut from. Anchors are numbered from 0 in
    // page order; a name behind the last anchor gets the number `anchors`.
    // An anchor whose link is empty, or holds only line breaks, has no link
    // in `links`; a member block without a name has no name in `names`.
    QList<int> nameAnchors;      // one per entry of `names`
    // One per entry of `names`: whether the name stands inside its anchor
    // (behind the anchor's link open); a member block outside every anchor,
    // a member the page does not link, has its name before its anchor.
    QList<bool> nameInAnchor;
    QList<int> linkAnchors;      // one per entry of `links`
    int anchors = 0;             // the steps of the link pass
    int memberAnchors = 0;       // of them, those with a link open and a link close: members
    int memberBlocks = 0;        // member blocks with an owner marker among the first 50, named or not
};

// What the cuts of one reading carry from one page to the next. A new
// reading starts with a fresh state.
struct CutState
{
    QByteArray previousLink;
};

inline constexpr qsizetype DefaultMaxPieceBytes = 16 * 1024;

// Cuts the names and the links out of one downloaded page (raw bytes, any
// line breaks). Names and links become single lines: a line break in a name
// is one space, in a link nothing.
//
// Names are read member block by member block: a block runs from a body
// marker `<div class="ii_body">` to the next one (or the end of the page);
// its name is the text between its owner marker `class="ii_owner">` (which
// must start inside the block) and the next `</span>`. A block without an
// owner marker, without a `</span>` after it, or with a blank name gives no
// name. At most the first 50 blocks of a page are read.
//
// The page is the last one when the end text ("Ни одного") stands outside
// every member's name: a name runs from its owner marker to the next
// `</span>` (to the end of the page when none follows), and what a member
// calls himself never ends the list.
//
// A page is complete when, without its trailing blanks, it ends with
// `</html>` (in any case), and neither the last member's name, nor the last
// member's anchor, nor the last link is left open: a `</span>` follows the
// last owner marker, a `</a>` follows the last `" class="inline_item">`, and
// a `"` follows the last `<a href="`.
PageCut cutMemberPage(const QByteArray &page, CutState &state,
                      qsizetype maxPieceBytes = DefaultMaxPieceBytes);

} // namespace kessamont
