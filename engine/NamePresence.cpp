#include "NamePresence.h"

#include <QHashFunctions>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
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

// The entries of a list by their text: an open-addressing table of entry
// indexes with a part of their hash, reading the text from the list itself.
class EntrySet
{
public:
    explicit EntrySet(const QByteArrayList &entries)
        : m_entries(entries)
    {
        std::size_t capacity = 16;
        while (capacity < std::size_t(entries.size()) * 2)
            capacity *= 2;
        m_mask = capacity - 1;
        m_slots.assign(capacity, Slot{});
        m_seed = 0x9e3779b9u;
        m_firstOfItsText.assign(std::size_t(entries.size()), false);
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const std::string_view entry = viewOf(entries.at(i));
            const std::uint32_t hash = hashOf(entry);
            std::size_t at = hash & m_mask;
            for (;; at = (at + 1) & m_mask) {
                Slot &slot = m_slots[at];
                if (slot.index == 0) {
                    slot = {std::uint32_t(i + 1), hash};
                    m_firstOfItsText[std::size_t(i)] = true;
                    break;
                }
                if (slot.hash == hash && viewOf(entries.at(slot.index - 1)) == entry)
                    break;
            }
        }
    }

    bool contains(std::string_view name) const
    {
        const std::uint32_t hash = hashOf(name);
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            const Slot &slot = m_slots[at];
            if (slot.index == 0)
                return false;
            if (slot.hash == hash && viewOf(m_entries.at(slot.index - 1)) == name)
                return true;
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

    std::uint32_t hashOf(std::string_view text) const
    {
        const std::size_t h = qHash(QByteArrayView(text.data(), qsizetype(text.size())), m_seed);
        return std::uint32_t(h ^ (h >> 32));
    }

    const QByteArrayList &m_entries;
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_seed = 0;
    std::vector<bool> m_firstOfItsText;
};

// An Aho-Corasick automaton over a set of byte strings, kept small: the
// nodes are numbered breadth-first with the children of a node in byte
// order, so a node's children are one run of numbers and need no pointers.
// A node costs ten bytes: where its children start, the byte leading to
// it, its failure link and whether the text reached it.
class Automaton
{
public:
    // `patterns` sorted, unique and not empty.
    explicit Automaton(const std::vector<std::string_view> &patterns)
    {
        build(patterns);
        linkFailures();
    }

    // Reads text from where the last feed stopped.
    void feed(std::string_view text)
    {
        std::uint32_t state = m_state;
        for (const char ch : text) {
            state = next(state, std::uint8_t(ch));
            m_reached[state] = 1;
        }
        m_state = state;
    }

    // Reads text as if it followed a byte that starts no pattern.
    void feedFromStart(std::string_view text)
    {
        m_state = 0;
        feed(text);
    }

    // After the whole text was fed: marks every node that is a suffix of a
    // node reached, so that a pattern occurred when its node is marked.
    void finish()
    {
        for (std::size_t node = m_fail.size(); node-- > 1;)
            if (m_reached[node])
                m_reached[m_fail[node]] = 1;
    }

    bool occurred(std::size_t pattern) const { return m_reached[m_terminal[pattern]] != 0; }

    std::size_t bytes() const
    {
        return bytesOf(m_first) + bytesOf(m_label) + bytesOf(m_fail) + bytesOf(m_reached)
               + bytesOf(m_terminal) + bytesOf(m_dense);
    }

    std::size_t buildBytes() const { return m_buildBytes; }

private:
    std::uint32_t child(std::uint32_t node, std::uint8_t c) const
    {
        const std::uint8_t *begin = m_label.data() + m_first[node];
        const std::uint8_t *end = m_label.data() + m_first[node + 1];
        if (end - begin <= 8) {
            for (const std::uint8_t *at = begin; at != end; ++at)
                if (*at == c)
                    return std::uint32_t(at - m_label.data());
            return 0;
        }
        const std::uint8_t *at = std::lower_bound(begin, end, c);
        return at != end && *at == c ? std::uint32_t(at - m_label.data()) : 0;
    }

    // Level by level: the patterns that reach depth d, in sorted order, meet
    // their depth-d prefixes in sorted order, grouped by parent in the order
    // the parents were numbered; a new prefix is a new node.
    void build(const std::vector<std::string_view> &patterns)
    {
        std::size_t total = 1;
        for (const std::string_view pattern : patterns)
            total += pattern.size();
        // Upper bound of the nodes; the arrays shrink to the real count below.
        const std::size_t reserve = std::min<std::size_t>(total, std::numeric_limits<std::uint32_t>::max());
        m_label.reserve(reserve);
        m_fail.reserve(reserve); // holds the parents until linkFailures
        m_first.reserve(reserve + 1);
        m_label.push_back(0);
        m_fail.push_back(0);

        std::vector<std::uint32_t> nodeOf(patterns.size(), 0);
        std::vector<std::uint32_t> alive(patterns.size());
        for (std::size_t p = 0; p < patterns.size(); ++p)
            alive[p] = std::uint32_t(p);
        m_terminal.assign(patterns.size(), 0);
        m_buildBytes = bytesOf(m_label) + bytesOf(m_fail) + bytesOf(m_first) + bytesOf(nodeOf) + bytesOf(alive)
                       + bytesOf(m_terminal);

        std::size_t levelStart = 0; // first node of the parents' level
        for (std::size_t depth = 1; !alive.empty(); ++depth) {
            const std::size_t childrenStart = m_label.size();
            std::size_t unassigned = levelStart;
            std::uint32_t lastParent = std::numeric_limits<std::uint32_t>::max();
            int lastByte = -1;
            std::size_t kept = 0;
            for (const std::uint32_t p : alive) {
                const std::uint32_t parent = nodeOf[p];
                const std::uint8_t c = std::uint8_t(patterns[p][depth - 1]);
                if (parent != lastParent || c != lastByte) {
                    const auto node = std::uint32_t(m_label.size());
                    while (unassigned <= parent) {
                        m_first.push_back(node);
                        ++unassigned;
                    }
                    m_label.push_back(c);
                    m_fail.push_back(parent);
                    lastParent = parent;
                    lastByte = c;
                }
                nodeOf[p] = std::uint32_t(m_label.size() - 1);
                if (patterns[p].size() == depth)
                    m_terminal[p] = nodeOf[p];
                else
                    alive[kept++] = p;
            }
            while (unassigned < childrenStart) {
                m_first.push_back(std::uint32_t(m_label.size()));
                ++unassigned;
            }
            alive.resize(kept);
            levelStart = childrenStart;
        }
        // The deepest level has no children; one more entry closes the last run.
        while (m_first.size() <= m_label.size())
            m_first.push_back(std::uint32_t(m_label.size()));

        m_label.shrink_to_fit();
        m_fail.shrink_to_fit();
        m_first.shrink_to_fit();
        m_reached.assign(m_label.size(), 0);
    }

    // Breadth-first, so a parent's link is known before its children's;
    // m_fail[node] holds the node's parent until it is replaced. The first
    // nodes, those near the root where the text returns most often, get a
    // full row of transitions, so a failure ends there in one step.
    void linkFailures()
    {
        m_denseCount = std::uint32_t(std::min<std::size_t>(m_label.size(), DenseRows));
        m_dense.assign(std::size_t(m_denseCount) * 256, 0);
        for (std::uint32_t node = 0; node < m_label.size(); ++node) {
            if (node > 0) {
                const std::uint32_t parent = m_fail[node];
                m_fail[node] = parent == 0 ? 0 : next(m_fail[parent], m_label[node]);
            }
            if (node < m_denseCount) {
                std::uint32_t *row = m_dense.data() + std::size_t(node) * 256;
                if (node > 0)
                    std::copy_n(m_dense.data() + std::size_t(m_fail[node]) * 256, 256, row);
                for (std::uint32_t child = m_first[node]; child < m_first[node + 1]; ++child)
                    row[m_label[child]] = child;
            }
        }
    }

    // The transition from state on byte c, following failures.
    std::uint32_t next(std::uint32_t state, std::uint8_t c) const
    {
        for (;;) {
            if (state < m_denseCount)
                return m_dense[std::size_t(state) * 256 + c];
            if (const std::uint32_t found = child(state, c))
                return found;
            state = m_fail[state];
        }
    }

    static constexpr std::size_t DenseRows = 2048;

    std::vector<std::uint32_t> m_first;  // children of n: nodes m_first[n] .. m_first[n + 1] - 1
    std::vector<std::uint8_t> m_label;   // the byte that leads to the node
    std::vector<std::uint32_t> m_fail;   // the longest proper suffix that is a node
    std::vector<std::uint8_t> m_reached; // the text reached the node (or, after finish, a longer one)
    std::vector<std::uint32_t> m_terminal; // the node of each pattern
    std::vector<std::uint32_t> m_dense; // rows of 256 transitions for the first m_denseCount nodes
    std::uint32_t m_denseCount = 0;
    std::uint32_t m_state = 0;
    std::size_t m_buildBytes = 0;
};

} // namespace

std::vector<qsizetype> absentNames(const QByteArrayList &names, const QByteArrayList &entries)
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
        for (qsizetype i = 0; i < names.size(); ++i) {
            const std::string_view name = viewOf(names.at(i));
            if (!name.empty() && !entrySet.contains(name))
                open.push_back(std::uint32_t(i));
        }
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
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const std::string_view entry = viewOf(entries.at(i));
            if (lineBreaks) {
                automaton->feed(entry);
                automaton->feed(std::string_view("\r\n", 2));
            } else if (firstOfItsText[std::size_t(i)] && entry.size() >= shortest) {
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
