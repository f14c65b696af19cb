#include "NamePresence.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace kessamont {

namespace {

thread_local std::size_t peakBytes = 0;

std::string_view viewOf(const QByteArray &bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

template <typename T>
std::size_t bytesOf(const std::vector<T> &v)
{
    return v.capacity() * sizeof(T);
}

// A LineList seen as a list of views. The comparison reads its lists only
// through size(), operator[] and the two prefetches, so that any list of byte
// strings can stand in.
class ListViews
{
public:
    explicit ListViews(const LineList &list)
        : m_list(list)
        , m_text(list.text().constData())
        , m_ends(list.lineEnds())
    {
    }

    std::size_t size() const { return std::size_t(m_list.size()); }
    std::string_view operator[](std::size_t i) const
    {
        const qsizetype begin = i == 0 ? 0 : m_ends[i - 1];
        return {m_text + begin, std::size_t(m_ends[i] - begin - 2)};
    }

    // Reading an entry takes two steps, where it ends and then its bytes;
    // each can be started ahead.
    void prefetchHandle(std::size_t i) const { __builtin_prefetch(m_ends + i); }
    void prefetchBytes(std::size_t i) const { __builtin_prefetch(m_text + (i == 0 ? 0 : m_ends[i - 1])); }

private:
    const LineList &m_list;
    const char *m_text;
    const qsizetype *m_ends;
};

std::uint64_t load64(const char *at)
{
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

std::uint32_t load32(const char *at)
{
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

// Eight bytes at a time, each mixed in by a multiplication; names are short,
// so this beats a general-purpose hash by far.
std::uint64_t textHash(std::string_view text)
{
    constexpr std::uint64_t Odd = 0x9e3779b97f4a7c15ull;
    std::uint64_t h = text.size() * Odd;
    const char *at = text.data();
    std::size_t left = text.size();
    for (; left >= 8; at += 8, left -= 8) {
        h = (h ^ load64(at)) * Odd;
        h ^= h >> 29;
    }
    if (left > 0) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, at, left);
        h = (h ^ chunk) * Odd;
        h ^= h >> 29;
    }
    return h * 0xbf58476d1ce4e5b9ull;
}

// The entries of a list by their text: an open-addressing table of entry
// indexes with a part of their hash, reading the text from the list itself.
template <typename Entries>
class EntrySet
{
public:
    static constexpr std::uint32_t None = ~std::uint32_t(0);

    explicit EntrySet(const Entries &entries)
        : m_entries(entries)
    {
        std::size_t capacity = 16;
        while (capacity < entries.size() * 2)
            capacity *= 2;
        m_mask = capacity - 1;
        m_slots.assign(capacity, Slot{});
        m_firstOfItsText.resize(entries.size());
        std::array<std::uint32_t, Batch> hashes{};
        for (std::size_t start = 0; start < entries.size(); start += Batch) {
            const std::size_t count = std::min(Batch, entries.size() - start);
            for (std::size_t k = 0; k < count; ++k) {
                hashes[k] = hashOf(entries[start + k]);
                __builtin_prefetch(&m_slots[hashes[k] & m_mask], 1);
            }
            // An entry that repeats an earlier one is compared with it.
            prefetchEqualEntries(hashes.data(), count);
            for (std::size_t k = 0; k < count; ++k)
                insert(start + k, hashes[k]);
        }
    }

    // Calls visit(i, e) for every name in list order, e being the first
    // entry with the name's text, or None. The names go in batches whose
    // memory reads are started ahead, a stage at a time (slot, entry, entry
    // text), so that they overlap.
    template <typename Names, typename Visit>
    void lookUp(const Names &names, Visit &&visit) const
    {
        std::array<std::uint32_t, Batch> hashes{};
        for (std::size_t start = 0; start < names.size(); start += Batch) {
            const std::size_t count = std::min(Batch, names.size() - start);
            for (std::size_t k = 0; k < count; ++k) {
                hashes[k] = hashOf(names[start + k]);
                __builtin_prefetch(&m_slots[hashes[k] & m_mask]);
            }
            prefetchEqualEntries(hashes.data(), count);
            for (std::size_t k = 0; k < count; ++k)
                visit(start + k, find(names[start + k], hashes[k]));
        }
    }

    // Starts reading the entries that the first slot of each hash points to
    // when the hashes agree: the handle, then the bytes.
    void prefetchEqualEntries(const std::uint32_t *hashes, std::size_t count) const
    {
        for (std::size_t k = 0; k < count; ++k) {
            const Slot &slot = m_slots[hashes[k] & m_mask];
            if (slot.index != 0 && slot.hash == hashes[k])
                m_entries.prefetchHandle(slot.index - 1);
        }
        for (std::size_t k = 0; k < count; ++k) {
            const Slot &slot = m_slots[hashes[k] & m_mask];
            if (slot.index != 0 && slot.hash == hashes[k])
                m_entries.prefetchBytes(slot.index - 1);
        }
    }

    // The first entry with the same text as entry i.
    std::uint32_t firstOfItsText(std::size_t i) const { return m_firstOfItsText[i]; }

    std::size_t bytes() const { return bytesOf(m_slots) + bytesOf(m_firstOfItsText); }

private:
    struct Slot
    {
        std::uint32_t index = 0; // entry index + 1; 0 marks a free slot
        std::uint32_t hash = 0;
    };

    static constexpr std::size_t Batch = 32;

    static std::uint32_t hashOf(std::string_view text) { return std::uint32_t(textHash(text) >> 32); }

    void insert(std::size_t index, std::uint32_t hash)
    {
        const std::string_view entry = m_entries[index];
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            Slot &slot = m_slots[at];
            if (slot.index == 0) {
                slot = {std::uint32_t(index + 1), hash};
                m_firstOfItsText[index] = std::uint32_t(index);
                return;
            }
            if (slot.hash == hash && m_entries[slot.index - 1] == entry) {
                m_firstOfItsText[index] = slot.index - 1;
                return;
            }
        }
    }

    std::uint32_t find(std::string_view name, std::uint32_t hash) const
    {
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            const Slot &slot = m_slots[at];
            if (slot.index == 0)
                return None;
            if (slot.hash == hash && m_entries[slot.index - 1] == name)
                return slot.index - 1;
        }
    }

    const Entries &m_entries;
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::vector<std::uint32_t> m_firstOfItsText;
};

// Finds which of a set of patterns occur in a text by the bytes they end
// with: a pattern of 16 bytes or more by its last 16, one of 8 to 15 bytes by
// its last 8, one of 4 to 7 by its last 4 (its anchor). The scan reads the
// text once. At every place, the eight bytes that end there (four, if some
// pattern is shorter than eight) are hashed and looked up in a small bitmap
// of the patterns' last eight (or four) bytes, which turns almost every
// place away at once. At the others, the 16, 8 and 4 bytes
// that end there (only the widths that some anchor has) are hashed and
// looked up in a bitmap of the anchors' hashes, and where that holds too,
// the patterns whose anchor has that hash are compared whole with the text
// that ends there. No state is carried from one place to the next, so the
// processor looks at several places at once.
//
// Each pattern belongs to a side (a bit); a scan looks only for the
// patterns of the sides it is given. Patterns shorter than four bytes, and
// those of a crowded anchor (so many patterns ending alike that comparing
// them all at every match would cost more than it saves), are left to the
// caller.
class AnchorScan
{
public:
    // Looks for the patterns named by `candidates`; adds those it leaves to `left`.
    AnchorScan(const std::vector<std::string_view> &patterns, const std::vector<std::uint8_t> &sides,
               const std::vector<std::uint32_t> &candidates, std::vector<std::uint32_t> &left)
        : m_patterns(patterns)
        , m_sides(sides)
    {
        std::vector<Anchor> anchors;
        anchors.reserve(candidates.size());
        for (const std::uint32_t p : candidates) {
            const std::string_view pattern = patterns[p];
            if (pattern.size() < 4) {
                left.push_back(p);
                continue;
            }
            const char *end = pattern.data() + pattern.size();
            Anchor anchor{0, p};
            if (pattern.size() >= 16) {
                anchor.hash = hash16(load64(end - 16), load64(end - 8));
                m_widths |= Wide;
            } else if (pattern.size() >= 8) {
                anchor.hash = hash8(load64(end - 8));
                m_widths |= Middle;
            } else {
                anchor.hash = hash4(load32(end - 4));
                m_widths |= Narrow;
            }
            anchors.push_back(anchor);
        }
        std::sort(anchors.begin(), anchors.end(), [](const Anchor &a, const Anchor &b) {
            return a.hash < b.hash || (a.hash == b.hash && a.pattern < b.pattern);
        });

        std::size_t buckets = 0;
        for (std::size_t i = 0; i < anchors.size(); ++i)
            buckets += i == 0 || anchors[i].hash != anchors[i - 1].hash;
        m_tableShift = 64 - bitsFor(buckets * 2, 4);
        m_table.assign(std::size_t(1) << (64 - m_tableShift), Bucket{});
        m_mapShift = 64 - bitsFor(buckets * 64, 12);
        m_map.assign((std::size_t(1) << (64 - m_mapShift)) / 64, 0);
        m_tailShift = 64 - std::min<unsigned>(bitsFor(buckets * 16, 12), 20);
        m_tails.assign((std::size_t(1) << (64 - m_tailShift)) / 64, 0);
        m_members.reserve(anchors.size());
        m_narrowTails = (m_widths & Narrow) != 0;

        for (std::size_t i = 0, j = 0; i < anchors.size(); i = j) {
            while (j < anchors.size() && anchors[j].hash == anchors[i].hash)
                ++j;
            if (j - i > Crowded) {
                for (std::size_t k = i; k < j; ++k)
                    left.push_back(anchors[k].pattern);
                continue;
            }
            const std::uint64_t hash = anchors[i].hash;
            const auto begin = std::uint32_t(m_members.size());
            for (std::size_t k = i; k < j; ++k) {
                const std::uint32_t p = anchors[k].pattern;
                const std::string_view pattern = patterns[p];
                m_members.push_back(
                    {pattern.size() >= 8 ? load64(pattern.data()) : 0, p, std::uint32_t(pattern.size())});
                setBit(m_tails, tailHashAt(patterns[p].data() + patterns[p].size()) >> m_tailShift);
            }
            std::size_t at = hash >> m_tableShift;
            while (m_table[at].end != 0)
                at = (at + 1) & (m_table.size() - 1);
            m_table[at] = {hash, begin, std::uint32_t(m_members.size())};
            setBit(m_map, hash >> m_mapShift);
        }
        m_buildBytes = bytesOf(anchors);
    }

    bool empty() const { return m_members.empty(); }

    // Sets found[p] for every pattern p of the scan and of the given sides
    // that occurs in text.
    void scan(std::string_view text, std::uint8_t sides, std::vector<std::uint8_t> &found) const
    {
        if (m_narrowTails)
            scanBy<4>(text, sides, found);
        else
            scanBy<8>(text, sides, found);
    }

    std::size_t bytes() const { return bytesOf(m_members) + bytesOf(m_table) + bytesOf(m_map) + bytesOf(m_tails); }
    std::size_t buildBytes() const { return bytes() + m_buildBytes; }

private:
    enum Width : unsigned { Wide = 1, Middle = 2, Narrow = 4 };

    struct Anchor
    {
        std::uint64_t hash;
        std::uint32_t pattern;
    };

    struct Bucket
    {
        std::uint64_t hash = 0;
        std::uint32_t begin = 0;
        std::uint32_t end = 0; // 0 marks a free slot
    };

    // More patterns than this with one anchor go to the caller.
    static constexpr std::size_t Crowded = 32;

    // The smallest power of two (as bits) that holds `count`, and at least `least`.
    static unsigned bitsFor(std::size_t count, unsigned least)
    {
        unsigned bits = least;
        while ((std::size_t(1) << bits) < count)
            ++bits;
        return bits;
    }

    static void setBit(std::vector<std::uint64_t> &map, std::uint64_t bit)
    {
        map[bit / 64] |= std::uint64_t(1) << (bit % 64);
    }

    // The top bits of a product depend on every bit of what was multiplied;
    // the bitmaps and the table are indexed by them.
    template <std::size_t Width>
    static std::uint64_t tailHash(const char *end)
    {
        if constexpr (Width == 4)
            return std::uint64_t(load32(end - 4)) * 0x9e3779b97f4a7c15ull;
        else
            return hash8(load64(end - 8));
    }
    std::uint64_t tailHashAt(const char *end) const
    {
        return m_narrowTails ? tailHash<4>(end) : tailHash<8>(end);
    }

    template <std::size_t Width>
    void scanBy(std::string_view text, std::uint8_t sides, std::vector<std::uint8_t> &found) const
    {
        const char *t = text.data();
        const std::size_t n = text.size();
        const std::uint64_t *tails = m_tails.data();
        const unsigned shift = m_tailShift;
        for (std::size_t e = Width; e <= n; ++e) {
            const std::uint64_t bit = tailHash<Width>(t + e) >> shift;
            if ((tails[bit / 64] >> (bit % 64)) & 1) [[unlikely]]
                atTail(t, e, sides, found);
        }
    }
    static std::uint64_t hash16(std::uint64_t first, std::uint64_t second)
    {
        const std::uint64_t x = (first * 0x9e3779b97f4a7c15ull) ^ second;
        return (x ^ (x >> 32)) * 0xd6e8feb86659fd93ull;
    }
    static std::uint64_t hash8(std::uint64_t word)
    {
        return (word ^ (word >> 32) ^ 0x5bd1e9955bd1e995ull) * 0xc2b2ae3d27d4eb4full;
    }
    static std::uint64_t hash4(std::uint32_t word)
    {
        return ((std::uint64_t(word) << 32 | word) ^ 0x2545f4914f6cdd1dull) * 0xff51afd7ed558ccdull;
    }

    // The text before e ends like some pattern: the anchors that fit.
    [[gnu::noinline]] void atTail(const char *t, std::size_t e, std::uint8_t sides,
                                  std::vector<std::uint8_t> &found) const
    {
        if ((m_widths & Wide) && e >= 16)
            test(hash16(load64(t + e - 16), load64(t + e - 8)), t, e, sides, found);
        if ((m_widths & Middle) && e >= 8)
            test(hash8(load64(t + e - 8)), t, e, sides, found);
        if (m_widths & Narrow)
            test(hash4(load32(t + e - 4)), t, e, sides, found);
    }

    void test(std::uint64_t hash, const char *t, std::size_t e, std::uint8_t sides,
              std::vector<std::uint8_t> &found) const
    {
        const std::uint64_t bit = hash >> m_mapShift;
        if (!((m_map[bit / 64] >> (bit % 64)) & 1))
            return;
        for (std::size_t at = hash >> m_tableShift;; at = (at + 1) & (m_table.size() - 1)) {
            const Bucket &bucket = m_table[at];
            if (bucket.end == 0)
                return;
            if (bucket.hash != hash)
                continue;
            // The patterns whose anchor has this hash, against the text that ends at e.
            // Their first eight bytes are at hand, which settles most of them.
            for (std::uint32_t k = bucket.begin; k < bucket.end; ++k) {
                const Member &member = m_members[k];
                if (member.size > e)
                    continue;
                const char *start = t + e - member.size;
                if (member.size >= 8 && load64(start) != member.head)
                    continue;
                const std::uint32_t p = member.pattern;
                if ((m_sides[p] & sides) && !found[p]
                    && std::memcmp(start, m_patterns[p].data(), member.size) == 0)
                    found[p] = 1;
            }
            return;
        }
    }

    const std::vector<std::string_view> &m_patterns;
    const std::vector<std::uint8_t> &m_sides;
    unsigned m_widths = 0;
    bool m_narrowTails = false; // the tails are the last four bytes, else the last eight
    struct Member
    {
        std::uint64_t head;     // the first eight bytes of the pattern, if it has them
        std::uint32_t pattern;
        std::uint32_t size;
    };

    std::vector<Member> m_members; // the patterns, those of one anchor side by side
    std::vector<Bucket> m_table;          // anchor hash -> a run of m_members
    unsigned m_tableShift = 0;
    std::vector<std::uint64_t> m_map; // one bit per anchor hash (of its top bits)
    unsigned m_mapShift = 0;
    std::vector<std::uint64_t> m_tails; // one bit per hash of the last four bytes of a pattern
    unsigned m_tailShift = 0;
    std::size_t m_buildBytes = 0;
};

// An Aho-Corasick automaton over a set of byte strings, laid out for a text
// that mostly walks long single paths: the nodes are numbered depth-first,
// so a node's first child is the next node and a path through the trie is a
// run of neighbouring nodes in memory. A node with several children keeps
// their bytes side by side in a table of branches. The nodes nearest the
// root, where the text returns after every mismatch, carry a full row of
// transitions instead. A node costs twelve bytes, a branch five.
class Automaton
{
public:
    // `patterns` sorted, unique and not empty.
    explicit Automaton(const std::vector<std::string_view> &patterns)
    {
        std::vector<std::uint32_t> parent;
        build(patterns, parent);
        gatherBranches();
        linkFailures(parent);
    }

    // Reads text from where the last feed stopped.
    void feed(std::string_view text)
    {
        std::uint32_t state = m_state;
        for (const char ch : text) {
            state = next(state, std::uint8_t(ch));
            m_nodes[state].flags |= Reached;
        }
        m_state = state;
    }

    // Reads text as if it followed a byte that starts no pattern.
    void feedFromStart(std::string_view text)
    {
        m_state = 0;
        feed(text);
    }

    // After the whole text was fed: a pattern occurred when its node or a
    // node that ends with it was reached, so every suffix of a reached node
    // (its chain of failure links) is marked as well.
    void finish()
    {
        for (Node &node : m_nodes) {
            if (!(node.flags & Reached))
                continue;
            for (std::uint32_t at = node.fail; at != 0 && !(m_nodes[at].flags & Covered); at = m_nodes[at].fail)
                m_nodes[at].flags |= Covered;
        }
    }

    bool occurred(std::size_t pattern) const { return m_nodes[m_terminal[pattern]].flags & (Reached | Covered); }

    std::size_t bytes() const
    {
        return bytesOf(m_nodes) + bytesOf(m_terminal) + bytesOf(m_dense) + bytesOf(m_branchBytes)
               + bytesOf(m_branchNodes);
    }

    // The most the automaton took while it was built (with its temporary lists).
    std::size_t buildBytes() const { return bytes() + m_buildBytes; }

private:
    enum Flag : std::uint8_t { Dense = 1, Reached = 2, Covered = 4 };

    struct Node
    {
        // While building: the next child of the same parent (0 for none).
        // Then: the row when Dense, else the first branch when the node has
        // more than one child.
        std::uint32_t link = 0;
        std::uint32_t fail = 0;    // the longest proper suffix that is a node
        std::uint8_t label = 0;    // the byte that leads here
        std::uint8_t flags = 0;
        std::uint16_t children = 0;
    };

    // The children of a node in byte order, calling f(child).
    template <typename F>
    void forEachChild(std::uint32_t node, F &&f) const
    {
        const Node &n = m_nodes[node];
        if (n.children == 1)
            f(node + 1);
        else
            for (std::size_t b = n.link; b < n.link + n.children; ++b)
                f(m_branchNodes[b]);
    }

    // The transition from state on byte c, following failures.
    [[gnu::always_inline]] std::uint32_t next(std::uint32_t state, std::uint8_t c) const
    {
        for (;;) {
            const Node &node = m_nodes[state];
            if (node.flags & Dense)
                return m_dense[std::size_t(node.link) * 256 + c];
            if (node.children == 1) {
                if (m_nodes[state + 1].label == c)
                    return state + 1;
            } else if (node.children > 1) {
                const std::uint8_t *begin = m_branchBytes.data() + node.link;
                const std::uint8_t *end = begin + node.children;
                const std::uint8_t *at = node.children <= 8 ? std::find(begin, end, c) : std::lower_bound(begin, end, c);
                if (at != end && *at == c)
                    return m_branchNodes[std::size_t(at - m_branchBytes.data())];
            }
            state = node.fail;
        }
    }

    // Sorted patterns: each one shares a prefix with the one before and
    // adds its remaining bytes as new nodes, which is depth-first order.
    void build(const std::vector<std::string_view> &patterns, std::vector<std::uint32_t> &parent)
    {
        // One node per byte that a pattern does not share with the one before.
        std::size_t total = 1;
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            const std::string_view pattern = patterns[p];
            const std::string_view previous = p > 0 ? patterns[p - 1] : std::string_view();
            const auto shared = std::size_t(
                std::mismatch(pattern.begin(), pattern.end(), previous.begin(), previous.end()).first
                - pattern.begin());
            total += pattern.size() - shared;
        }
        m_nodes.reserve(total);
        parent.reserve(total);
        m_nodes.emplace_back();
        parent.push_back(0);
        m_terminal.resize(patterns.size());
        m_buildBytes = bytesOf(parent) * 2; // the parents, and the breadth-first order

        std::vector<std::uint32_t> path{0}; // path[d]: the node of the previous pattern at depth d
        std::string_view previous;
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            const std::string_view pattern = patterns[p];
            std::size_t shared = 0;
            while (shared < previous.size() && shared < pattern.size() && previous[shared] == pattern[shared])
                ++shared;
            path.resize(shared + 1);
            for (std::size_t depth = shared + 1; depth <= pattern.size(); ++depth) {
                const auto node = std::uint32_t(m_nodes.size());
                const std::uint32_t up = path.back();
                if (depth == shared + 1 && depth <= previous.size()) {
                    // A later sibling of the previous pattern's node here.
                    std::uint32_t last = up + 1;
                    while (m_nodes[last].link != 0)
                        last = m_nodes[last].link;
                    m_nodes[last].link = node;
                } // else the first child: node == up + 1
                ++m_nodes[up].children;
                Node created;
                created.label = std::uint8_t(pattern[depth - 1]);
                m_nodes.push_back(created);
                parent.push_back(up);
                path.push_back(node);
            }
            m_terminal[p] = path.back();
            previous = pattern;
        }
    }

    // The sibling links become runs of branches. In node order, so a
    // node's own link is read (by its parent) before it is replaced.
    void gatherBranches()
    {
        std::size_t branches = 0;
        for (const Node &node : m_nodes)
            branches += node.children > 1 ? node.children : 0;
        m_branchBytes.reserve(branches);
        m_branchNodes.reserve(branches);
        for (std::uint32_t node = 0; node < m_nodes.size(); ++node) {
            if (m_nodes[node].children < 2)
                continue;
            const auto first = std::uint32_t(m_branchNodes.size());
            for (std::uint32_t child = node + 1; child != 0; child = m_nodes[child].link) {
                m_branchBytes.push_back(m_nodes[child].label);
                m_branchNodes.push_back(child);
            }
            m_nodes[node].link = first;
        }
    }

    // Breadth-first, so that a node's parent and every shorter node have
    // their links when the node gets its own.
    void linkFailures(std::vector<std::uint32_t> &parent)
    {
        std::vector<std::uint32_t> order;
        order.reserve(m_nodes.size());
        order.push_back(0);
        // The first `dense` nodes in breadth-first order, whole levels of
        // them, get rows; childrenEnd[i] ends the run of their children in order.
        std::vector<std::uint32_t> childrenEnd;
        std::size_t dense = 0;
        std::size_t levelEnd = 1;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i == levelEnd) {
                if (dense == 0 && order.size() > DenseRows)
                    dense = i;
                levelEnd = order.size();
            }
            const std::uint32_t node = order[i];
            forEachChild(node, [&](std::uint32_t child) { order.push_back(child); });
            if (dense == 0)
                childrenEnd.push_back(std::uint32_t(order.size()));
        }
        if (dense == 0)
            dense = order.size();
        childrenEnd.resize(dense);

        for (std::size_t i = 0; i < dense; ++i) {
            m_nodes[order[i]].link = std::uint32_t(i);
            m_nodes[order[i]].flags |= Dense;
        }
        m_dense.assign(dense * 256, 0);
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::uint32_t node = order[i];
            Node &n = m_nodes[node];
            const std::uint32_t up = parent[node];
            n.fail = node == 0 || up == 0 ? 0 : next(m_nodes[up].fail, n.label);
            if (i < dense) {
                std::uint32_t *row = m_dense.data() + i * 256;
                if (node != 0)
                    std::copy_n(m_dense.data() + std::size_t(m_nodes[n.fail].link) * 256, 256, row);
                for (std::size_t c = i == 0 ? 1 : childrenEnd[i - 1]; c < childrenEnd[i]; ++c)
                    row[m_nodes[order[c]].label] = order[c];
            }
        }
    }

    static constexpr std::size_t DenseRows = 64;

    std::vector<Node> m_nodes;
    std::vector<std::uint32_t> m_terminal; // the node of each pattern
    std::vector<std::uint32_t> m_dense;    // rows of 256 transitions
    std::vector<std::uint8_t> m_branchBytes; // the bytes of the children of nodes with several
    std::vector<std::uint32_t> m_branchNodes; // and those children
    std::uint32_t m_state = 0;
    std::size_t m_buildBytes = 0;
};

enum Side : std::uint8_t { OfFirst = 1, OfSecond = 2 };

bool hasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Which names of each list do not occur in the other. The joined texts
// (each entry followed by CR LF) are asked for only when a name holds a
// line break, as only such a name can run from one entry into the next.
//
// The entries are hashed once: a name of the first list that equals an
// entry of the second is present, and that entry is present in the first
// list in turn. The rest of the names, of both lists, become one set of
// patterns with a side each. The lists share most of their entries (the
// common ones), so they are looked through once for the patterns of both
// sides; then the entries only one list has (which are themselves patterns
// of that list) are looked through for the other side's patterns.
template <typename First, typename Second, typename FirstText, typename SecondText>
AbsentNames absentNamesIn(const First &first, const Second &second, FirstText &&firstText,
                          SecondText &&secondText)
{
    peakBytes = 0;

    // The names that are no entry of the other list (and not empty), and the
    // entries of the second list that are names of the first, each text once.
    std::vector<std::uint32_t> openFirst, openSecond, common;
    {
        const EntrySet<Second> entrySet(second);
        std::vector<std::uint8_t> matched(second.size(), 0);
        entrySet.lookUp(first, [&](std::size_t i, std::uint32_t entry) {
            if (entry != EntrySet<Second>::None)
                matched[entry] = 1;
            else if (!first[i].empty())
                openFirst.push_back(std::uint32_t(i));
        });
        for (std::size_t i = 0; i < second.size(); ++i) {
            const std::uint32_t firstOfText = entrySet.firstOfItsText(i);
            if (!matched[firstOfText]) {
                if (!second[i].empty())
                    openSecond.push_back(std::uint32_t(i));
            } else if (firstOfText == i) {
                common.push_back(std::uint32_t(i));
            }
        }
        peakBytes = entrySet.bytes() + bytesOf(matched) + bytesOf(openFirst) + bytesOf(openSecond) + bytesOf(common);
    }

    // One pattern per distinct open name: the open names sorted by their
    // hash bring equal names together. The patterns are numbered in list
    // order, so that they are read in the order they lie in memory. The two
    // sides never share a text (one is an entry of the second list, the
    // other is not).
    const auto viewOfOpen = [&](std::uint32_t k) {
        return k < openFirst.size() ? first[openFirst[k]] : second[openSecond[k - openFirst.size()]];
    };
    struct Keyed
    {
        std::uint64_t hash;
        std::uint32_t open;
    };
    std::vector<Keyed> order(openFirst.size() + openSecond.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = {textHash(viewOfOpen(std::uint32_t(k))), std::uint32_t(k)};
    std::sort(order.begin(), order.end(), [&](const Keyed &a, const Keyed &b) {
        return a.hash != b.hash ? a.hash < b.hash : viewOfOpen(a.open) < viewOfOpen(b.open);
    });
    std::vector<std::uint32_t> patternOf(order.size()); // by open name, first's then second's
    std::uint32_t groups = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0
            && (order[i].hash != order[i - 1].hash || viewOfOpen(order[i].open) != viewOfOpen(order[i - 1].open)))
            ++groups;
        patternOf[order[i].open] = groups; // for now the group of equal names
    }
    order = {};
    std::vector<std::string_view> patterns;
    std::vector<std::uint8_t> sides;
    {
        std::vector<std::uint32_t> patternOfGroup(groups + 1, ~std::uint32_t(0));
        for (std::uint32_t k = 0; k < patternOf.size(); ++k) {
            std::uint32_t &pattern = patternOfGroup[patternOf[k]];
            if (pattern == ~std::uint32_t(0)) {
                pattern = std::uint32_t(patterns.size());
                patterns.push_back(viewOfOpen(k));
                sides.push_back(k < openFirst.size() ? OfFirst : OfSecond);
            }
            patternOf[k] = pattern;
        }
    }

    std::vector<std::uint8_t> found(patterns.size(), 0);
    const std::size_t listBytes = bytesOf(openFirst) + bytesOf(openSecond) + bytesOf(common) + bytesOf(patternOf)
                                  + bytesOf(patterns) + bytesOf(sides) + bytesOf(found);
    peakBytes = std::max(peakBytes, listBytes);

    // A pattern with a line break can only be found in the joined text; the
    // automaton takes those, the scan the others.
    std::vector<std::uint32_t> candidates, left;
    for (std::uint32_t p = 0; p < patterns.size(); ++p)
        (hasLineBreak(patterns[p]) ? left : candidates).push_back(p);
    if (!candidates.empty()) {
        const AnchorScan anchors(patterns, sides, candidates, left);
        candidates = {};
        peakBytes = std::max(peakBytes, listBytes + anchors.buildBytes() + bytesOf(left));
        if (!anchors.empty()) {
            for (const std::uint32_t i : common)
                anchors.scan(second[i], OfFirst | OfSecond, found);
            // An open name is an entry of its own list only: it is looked
            // through for the other side's patterns.
            for (std::size_t p = 0; p < patterns.size(); ++p)
                anchors.scan(patterns[p], sides[p] == OfFirst ? OfSecond : OfFirst, found);
        }
    }

    // What the scan left, side by side: through the other list's joined text
    // when a pattern has a line break, else through its distinct entries.
    for (const Side side : {OfFirst, OfSecond}) {
        std::vector<std::string_view> rest;
        std::vector<std::uint32_t> restIds;
        bool lineBreaks = false;
        std::size_t shortest = ~std::size_t(0);
        for (const std::uint32_t p : left) {
            if (sides[p] != side)
                continue;
            restIds.push_back(p);
            lineBreaks = lineBreaks || hasLineBreak(patterns[p]);
            shortest = std::min(shortest, patterns[p].size());
        }
        if (restIds.empty())
            continue;
        // The automaton takes its patterns in byte order.
        std::sort(restIds.begin(), restIds.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return patterns[a] < patterns[b]; });
        for (const std::uint32_t p : restIds)
            rest.push_back(patterns[p]);
        Automaton automaton(rest);
        if (lineBreaks) {
            automaton.feedFromStart(side == OfFirst ? secondText() : firstText());
        } else {
            const auto feed = [&](std::string_view entry) {
                if (entry.size() >= shortest)
                    automaton.feedFromStart(entry);
            };
            for (const std::uint32_t i : common)
                feed(second[i]);
            for (std::size_t p = 0; p < patterns.size(); ++p)
                if (sides[p] != side)
                    feed(patterns[p]);
        }
        automaton.finish();
        for (std::size_t k = 0; k < restIds.size(); ++k)
            found[restIds[k]] = found[restIds[k]] || automaton.occurred(k);
        peakBytes = std::max(peakBytes, listBytes + bytesOf(left) + bytesOf(rest) + bytesOf(restIds)
                                            + std::max(automaton.buildBytes(), automaton.bytes()));
    }

    // In list order: an open name is absent when its pattern was not found,
    // an empty name always.
    AbsentNames absent;
    const auto collect = [&](const auto &names, const std::vector<std::uint32_t> &open, std::size_t firstPattern,
                             std::vector<qsizetype> &out) {
        std::size_t next = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (next < open.size() && open[next] == i) {
                if (!found[patternOf[firstPattern + next]])
                    out.push_back(qsizetype(i));
                ++next;
            } else if (names[i].empty()) {
                out.push_back(qsizetype(i));
            }
        }
    };
    collect(first, openFirst, 0, absent.ofFirst);
    collect(second, openSecond, openFirst.size(), absent.ofSecond);
    return absent;
}

} // namespace

AbsentNames absentNames(const LineList &first, const LineList &second)
{
    // A list's text is its entries joined, each followed by CR LF.
    return absentNamesIn(
        ListViews(first), ListViews(second), [&] { return viewOf(first.text()); },
        [&] { return viewOf(second.text()); });
}

std::size_t lastAbsentNamesPeakBytes()
{
    return peakBytes;
}

} // namespace kessamont
