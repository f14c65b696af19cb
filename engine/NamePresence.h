#pragma once

#include "LineList.h"

#include <cstddef>
#include <vector>

namespace kessamont {

// Which names of a list do not occur in another list. A name occurs when it
// equals an entry of the other list or is part of that list's joined text
// (each entry followed by CR LF: the list's text); an empty name never occurs.
//
// Names that are entries are answered by a hash of the entries (views into
// the list, nothing is copied); all the others are looked for together in one
// pass over the entries with an Aho-Corasick automaton.
//
// Returns the indexes of the absent names, in list order.
std::vector<qsizetype> absentNames(const LineList &names, const LineList &entries);

// The bytes the structures of the last absentNames call on this thread
// occupied at their largest (the hash, the automaton and the bookkeeping);
// for the benchmark.
std::size_t lastAbsentNamesPeakBytes();

} // namespace kessamont
