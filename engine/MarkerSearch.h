#pragma once

#include <cstddef>
#include <string_view>

// Finding the fixed markers of the site's HTML in page bytes, fast: the
// places where a marker's first and last bytes both match are found a vector
// of bytes at a time, and only those are compared in full.
namespace kessamont::markers {

// The position of the first occurrence of marker (two bytes or more) in text
// at or after from; npos when there is none.
std::size_t find(std::string_view text, std::string_view marker, std::size_t from = 0);

// The same with 16-byte vectors only (or none, where the processor has none):
// what find does on processors without 32-byte vectors.
std::size_t findPortable(std::string_view text, std::string_view marker, std::size_t from = 0);

} // namespace kessamont::markers
