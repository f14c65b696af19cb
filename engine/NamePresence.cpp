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

std::string_view viewOf(QByteArrayView bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

template <typename T>
std::size_t bytesOf(const std::vector<T> &v)
{
    return v.capacity() * sizeof(T);
}

// The entries of a list by their text: an open-addressing table of entry
// indexes with a part of their hash, reading the text from the list itself.
class EntrySet
{
public:
    explicit EntrySet(const LineList &entries)
        : m_entries(entries)
    {
        std::size_t capacity = 16;
        while (capacity < std::size_t(entries.size()) * 2)
            capacity *= 2;
        m_mask = capacity - 1;
        m_slots.assign(capacity, Slot{});
        m_firstOfItsText.assign(std::size_t(entries.size()), false);
        std::array<std::uint32_t, Batch> hashes{};
        for (qsizetype start = 0; start < entries.size(); start += Batch) {
            const auto count = std::size_t(std::min<qsizetype>(Batch, entries.size() - start));
            for (std::size_t k = 0; k < count; ++k) {
                hashes[k] = hashOf(viewOf(entries.at(start + qsizetype(k))));
                __builtin_prefetch(&m_slots[hashes[k] & m_mask], 1);
            }
            for (std::size_t k = 0; k < count; ++k)
                insert(start + qsizetype(k), hashes[k]);
        }
    }

    // Calls missing(i) for every name that is no entry, in list order. The
    // names go in batches whose memory reads are started ahead, a stage at
    // a time (slot, entry, entry text), so that they overlap.
    template <typename Missing>
    void forEachMissing(const LineList &names, Missing &&missing) const
    {
        std::array<std::uint32_t, Batch> hashes{};
        const qsizetype *entryEnds = m_entries.lineEnds();
        for (qsizetype start = 0; start < names.size(); start += Batch) {
            const auto count = std::size_t(std::min<qsizetype>(Batch, names.size() - start));
            for (std::size_t k = 0; k < count; ++k) {
                hashes[k] = hashOf(viewOf(names.at(start + qsizetype(k))));
                __builtin_prefetch(&m_slots[hashes[k] & m_mask]);
            }
            for (std::size_t k = 0; k < count; ++k) {
                const Slot &slot = m_slots[hashes[k] & m_mask];
                if (slot.index != 0 && slot.hash == hashes[k])
                    __builtin_prefetch(entryEnds + slot.index - 1);
            }
            for (std::size_t k = 0; k < count; ++k) {
                const Slot &slot = m_slots[hashes[k] & m_mask];
                if (slot.index != 0 && slot.hash == hashes[k])
                    __builtin_prefetch(m_entries.at(slot.index - 1).data());
            }
            for (std::size_t k = 0; k < count; ++k) {
                const qsizetype i = start + qsizetype(k);
                if (!contains(viewOf(names.at(i)), hashes[k]))
                    missing(i);
            }
        }
    }

    std::size_t bytes() const { return bytesOf(m_slots) + m_firstOfItsText.capacity() / 8; }

    // Which entries come first with their text; the others repeat one of them.
    std::vector<bool> takeFirstOfItsText() { return std::move(m_firstOfItsText); }

private:
    struct Slot
    {
        std::uint32_t index = 0; // entry index + 1; 0 marks a free slot
        std::uint32_t hash = 0;
    };

    static constexpr std::size_t Batch = 32;

    // Eight bytes at a time, each mixed in by a multiplication; names are
    // short, so this beats a general-purpose hash by far.
    static std::uint32_t hashOf(std::string_view text)
    {
        constexpr std::uint64_t Odd = 0x9e3779b97f4a7c15ull;
        std::uint64_t h = text.size() * Odd;
        const char *at = text.data();
        std::size_t left = text.size();
        for (; left >= 8; at += 8, left -= 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, at, 8);
            h = (h ^ chunk) * Odd;
            h ^= h >> 29;
        }
        if (left > 0) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, at, left);
            h = (h ^ chunk) * Odd;
            h ^= h >> 29;
        }
        h *= 0xbf58476d1ce4e5b9ull;
        return std::uint32_t(h >> 32);
    }

    void insert(qsizetype index, std::uint32_t hash)
    {
        const std::string_view entry = viewOf(m_entries.at(index));
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            Slot &slot = m_slots[at];
            if (slot.index == 0) {
                slot = {std::uint32_t(index + 1), hash};
                m_firstOfItsText[std::size_t(index)] = true;
                return;
            }
            if (slot.hash == hash && viewOf(m_entries.at(slot.index - 1)) == entry)
                return;
        }
    }

    bool contains(std::string_view name, std::uint32_t hash) const
    {
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            const Slot &slot = m_slots[at];
            if (slot.index == 0)
                return false;
            if (slot.hash == hash && viewOf(m_entries.at(slot.index - 1)) == name)
                return true;
        }
    }

    const LineList &m_entries;
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::vector<bool> m_firstOfItsText;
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

} // namespace

std::vector<qsizetype> absentNames(const LineList &names, const LineList &entries)
{
    std::vector<qsizetype> absent;
    peakBytes = 0;

    // The names that are not entries (and not empty) still have a chance
    // inside a longer entry; empty names are absent right away.
    std::vector<std::uint32_t> open; // indexes into names
    std::vector<bool> firstOfItsText;
    std::size_t hashBytes = 0;
    {
        EntrySet entrySet(entries);
        hashBytes = entrySet.bytes();
        entrySet.forEachMissing(names, [&](qsizetype i) {
            if (!names.at(i).isEmpty())
                open.push_back(std::uint32_t(i));
        });
        peakBytes = hashBytes + bytesOf(open);
        firstOfItsText = entrySet.takeFirstOfItsText();
    }
    // One pattern per distinct open name; patternOf maps each open name to it.
    std::vector<std::uint32_t> order(open.size());
    for (std::size_t k = 0; k < open.size(); ++k)
        order[k] = std::uint32_t(k);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return viewOf(names.at(open[a])) < viewOf(names.at(open[b]));
    });
    std::vector<std::string_view> patterns;
    std::vector<std::uint32_t> patternOf(open.size());
    for (const std::uint32_t k : order) {
        const std::string_view name = viewOf(names.at(open[k]));
        if (patterns.empty() || patterns.back() != name)
            patterns.push_back(name);
        patternOf[k] = std::uint32_t(patterns.size() - 1);
    }
    const std::size_t listBytes =
        bytesOf(open) + bytesOf(patternOf) + bytesOf(patterns) + firstOfItsText.capacity() / 8;
    order = {};

    std::optional<Automaton> automaton;
    if (!patterns.empty()) {
        automaton.emplace(patterns);
        // Without a line break in any name, no name runs from one entry into
        // the next: each entry can be read on its own, and an entry that
        // repeats an earlier one, or is shorter than every name, adds nothing.
        std::size_t shortest = patterns.front().size();
        bool lineBreaks = false;
        for (const std::string_view pattern : patterns) {
            shortest = std::min(shortest, pattern.size());
            lineBreaks = lineBreaks || pattern.find_first_of("\r\n") != std::string_view::npos;
        }
        if (lineBreaks) {
            // The joined text is the list's own text.
            automaton->feed(viewOf(entries.text()));
        } else {
            for (qsizetype i = 0; i < entries.size(); ++i) {
                const std::string_view entry = viewOf(entries.at(i));
                if (firstOfItsText[std::size_t(i)] && entry.size() >= shortest)
                    automaton->feedFromStart(entry);
            }
        }
        automaton->finish();
        peakBytes = std::max(peakBytes, listBytes + std::max(automaton->buildBytes(), automaton->bytes()));
    }

    std::size_t next = 0; // the next open name, in list order
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (next < open.size() && open[next] == std::uint32_t(i)) {
            if (!automaton->occurred(patternOf[next]))
                absent.push_back(i);
            ++next;
        } else if (names.at(i).isEmpty()) {
            absent.push_back(i);
        }
    }
    return absent;
}

std::size_t lastAbsentNamesPeakBytes()
{
    return peakBytes;
}

} // namespace kessamont
