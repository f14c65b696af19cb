// Arbitrary member-list pages through the page cutter: the input is a limit
// byte, then pages separated by two form feeds, cut one after another as one
// reading does.
#include "EndText.h"
#include "FuzzSupport.h"
#include "PageCutter.h"
#include "TextPrimitives.h"

using namespace kessamont;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // Mostly the real limit; sometimes a small one, so that the layout check is reached.
    const qsizetype maxPiece = data[0] < 32 ? qsizetype(data[0]) * 4 + 1 : DefaultMaxPieceBytes;
    const QByteArrayList pages = splitAt(fuzzBytes(data + 1, size - 1), "\f\f");

    CutState state;
    for (const QByteArray &page : pages) {
        CutState again = state;
        CutState crLfState = state;
        const PageCut cut = cutMemberPage(page, state, maxPiece);

        // The same page from the same state cuts the same.
        const PageCut repeated = cutMemberPage(page, again, maxPiece);
        FUZZ_CHECK(repeated.names == cut.names && repeated.links == cut.links);
        FUZZ_CHECK(again.previousLink == state.previousLink);

        // The page with every line break as CR LF cuts the same. Only its
        // links may stop sooner on the page as downloaded: they may hold
        // twice its size, which the CR LFs make bigger.
        const PageCut crLf = cutMemberPage(text::normalized(page), crLfState, maxPiece);
        FUZZ_CHECK(crLf.names == cut.names && crLf.lastPage == cut.lastPage
                   && crLf.hasMemberBlock == cut.hasMemberBlock && crLf.complete == cut.complete);
        if (!cut.pieceTooLong && !crLf.pieceTooLong)
            FUZZ_CHECK(crLf.links == cut.links && crLfState.previousLink == state.previousLink);

        FUZZ_CHECK(cut.lastPage == endTextOutsideNames(page));
        FUZZ_CHECK(cut.names.size() <= 50);
        // Every name and link fits on one line of a snapshot file, within the limit.
        for (const QByteArrayView name : cut.names) {
            FUZZ_CHECK(!hasLineBreak(name));
            FUZZ_CHECK(!text::isBlank(name));
            FUZZ_CHECK(name.size() <= maxPiece && name.size() <= page.size());
        }
        for (const QByteArrayView link : cut.links) {
            FUZZ_CHECK(!hasLineBreak(link));
            FUZZ_CHECK(!link.isEmpty());
            FUZZ_CHECK(link.size() <= maxPiece && link.size() <= page.size());
        }
        if (cut.pieceTooLong)
            break;
    }
    return 0;
}
