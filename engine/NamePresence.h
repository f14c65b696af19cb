#pragma once

#include "LineList.h"

#include <cstddef>
#include <vector>

namespace kessamont {

// The indexes of the names of each list that do not occur in the other, in
// list order.
struct AbsentNames
{
    std::vector<qsizetype> ofFirst;  // names of the first list absent from the second
    std::vector<qsizetype> ofSecond; // names of the second list absent from the first
};

// Which names of each of two lists do not occur in the other list. A name
// occurs when it equals an entry of the other list or is part of that list's
// joined text (each entry followed by CR LF: the list's text); an empty
// name never occurs.
//
// Names that are entries of the other list are answered by one hash of the
// second list's entries (views into the list, nothing is copied), keyed at
// random once per run (NameHash.h): names chosen to share its slots cost
// what any names cost. All the
// others become the patterns of one Aho-Corasick automaton, which reads
// every distinct text of the two lists once (the lists' whole texts when a
// name holds a line break, as such a name can run from one entry into the
// next).
AbsentNames absentNames(const LineList &first, const LineList &second);

// The bytes the structures of the last absentNames call on this thread
// occupied at their largest (the hash, the patterns and the automaton with
// the bookkeeping); for the benchmark.
std::size_t lastAbsentNamesPeakBytes();

} // namespace kessamont
