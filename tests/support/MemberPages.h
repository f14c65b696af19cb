#pragma once

#include "CommunityStore.h" // Member

#include <QByteArray>
#include <QList>

#include <random>

// Member-list pages as the fake mobile site renders them, built in memory for
// the cutter's tests and benchmarks.
namespace kessamont::pages {

enum class LineEnds { Lf, CrLf, Cr };

const char *lineEndsName(LineEnds ends);

// Every LF of text as the line end asked for.
QByteArray withLineEnds(const QByteArray &text, LineEnds ends);

// n members with Russian first and last names, links /id<number>. Names
// repeat, as in a big community, but never side by side.
QList<Member> russianMembers(int n, std::mt19937 &random);

// The member-list pages of the fake site for these members: full pages of
// 50, then the one with the end text.
QList<QByteArray> memberListPages(const QList<Member> &members, LineEnds ends = LineEnds::Lf);

} // namespace kessamont::pages
