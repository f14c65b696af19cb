#include "NamePresence.h"

#include "NameHash.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kessamont {

namespace {

thread_local std::size_t peakBytes = 0;

template <typename T>
std::size_t bytesOf(const std::vector<T> &v)
{
    return v.capacity() * sizeof(T);
}

// A list's entries as views into its text (each entry is followed by CR LF there).
class Entries
{
public:
    explicit Entries(const LineList &list)
        : m_text(list.text().constData())
        , m_ends(list.lineEnds())
        , m_size(std::size_t(list.size()))
        , m_textSize(std::size_t(list.text().size()))
    {
    }

    std::size_t size() const { return m_size; }
    std::string_view operator[](std::size_t i) const
    {
        const qsizetype begin = i == 0 ? 0 : m_ends[i - 1];
        return {m_text + begin, std::size_t(m_ends[i] - begin - 2)};
    }
    std::string_view text() const { return {m_text, m_textSize}; }

private:
    const char *m_text;
    const qsizetype *m_ends;
    std::size_t m_size;
    std::size_t m_textSize;
};

// A name's hash for the table: the run's keyed hash (NameHash.h), so that
// names chosen to share a slot do not.
std::uint32_t textHash(const NameHashKey &key, std::string_view text)
{
    return std::uint32_t(nameHash(key, text));
}

// The entries of a list by their text: an open-addressing table of entry
// indexes with their hash, reading the text from the list itself. Entries
// with the same text share the slot of the first of them.
//
// A million entries make a table far larger than the processor's caches,
// so entries and names go in batches: the hashes of a batch first, with the
// reads of their slots started ahead, then the slots themselves. The reads
// of a batch overlap instead of waiting one after another.
class EntrySet
{
public:
    static constexpr std::uint32_t None = ~std::uint32_t(0);

    explicit EntrySet(const Entries &entries)
        : m_entries(entries)
        , m_firstOfItsText(entries.size())
    {
        std::size_t capacity = 16;
        while (capacity < entries.size() * 2)
            capacity *= 2;
        m_mask = capacity - 1;
        m_slots.assign(capacity, Slot{});
        inBatches(entries, [&](std::size_t i, std::string_view entry, std::uint32_t hash) {
            Slot &slot = m_slots[slotOf(entry, hash)];
            if (slot.index == 0)
                slot = {std::uint32_t(i + 1), hash};
            m_firstOfItsText[i] = slot.index - 1;
        });
    }

    // Calls found(i, e) for every name i in list order, e being the first
    // entry with the name's text, or None.
    template <typename Found>
    void lookUp(const Entries &names, Found &&found) const
    {
        inBatches(names, [&](std::size_t i, std::string_view name, std::uint32_t hash) {
            const Slot &slot = m_slots[slotOf(name, hash)];
            found(i, slot.index == 0 ? None : slot.index - 1);
        });
    }

    std::uint32_t firstOfItsText(std::size_t i) const { return m_firstOfItsText[i]; }

    std::size_t bytes() const { return bytesOf(m_slots) + bytesOf(m_firstOfItsText); }

private:
    struct Slot
    {
        std::uint32_t index = 0; // entry index + 1; 0 marks a free slot
        std::uint32_t hash = 0;
    };

    static constexpr std::size_t Batch = 32;

    template <typename Visit>
    void inBatches(const Entries &texts, Visit &&visit) const
    {
        std::uint32_t hashes[Batch];
        for (std::size_t start = 0; start < texts.size(); start += Batch) {
            const std::size_t count = std::min(Batch, texts.size() - start);
            for (std::size_t k = 0; k < count; ++k) {
                hashes[k] = textHash(m_key, texts[start + k]);
                __builtin_prefetch(&m_slots[hashes[k] & m_mask]);
            }
            for (std::size_t k = 0; k < count; ++k)
                visit(start + k, texts[start + k], hashes[k]);
        }
    }

    // The slot of `text`, or the free slot where it would go.
    std::size_t slotOf(std::string_view text, std::uint32_t hash) const
    {
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            const Slot &slot = m_slots[at];
            if (slot.index == 0 || (slot.hash == hash && m_entries[slot.index - 1] == text))
                return at;
        }
    }

    const NameHashKey m_key = runNameHashKey();
    const Entries &m_entries;
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::vector<std::uint32_t> m_firstOfItsText;
};

// An Aho-Corasick automaton over a set of byte strings that notes which of
// them occur in the texts it is fed; each text is fed under the marks of the
// lists it belongs to, and a pattern's occurrence is asked for by list.
//
// Laid out for a text that mostly walks long single paths: the nodes are
// numbered depth-first, so a node's first child is the next node and a path
// through the trie is a run of neighbouring nodes in memory. A node with
// several children keeps their bytes side by side in a table of branches.
// The nodes nearest the root, where the text returns after every mismatch,
// carry a full row of transitions instead. A node costs twelve bytes, a
// branch five.
class Automaton
{
public:
    enum Mark : std::uint8_t { InFirst = 2, InSecond = 4 };

    // `patterns` sorted, unique and not empty.
    explicit Automaton(const std::vector<std::string_view> &patterns)
    {
        std::vector<std::uint32_t> parent;
        build(patterns, parent);
        gatherBranches();
        linkFailures(parent);
    }

    // Reads a text from the root, noting every state it passes through
    // under `marks`.
    void feed(std::string_view text, std::uint8_t marks)
    {
        std::uint32_t state = 0;
        for (const char ch : text) {
            state = next(state, std::uint8_t(ch));
            m_nodes[state].flags |= marks;
        }
    }

    // After the texts were fed: a pattern occurred in a text when its node,
    // or a node that ends with it, was passed through under the text's mark,
    // so the suffixes of such nodes (their chains of failure links) get the
    // mark too.
    void finish()
    {
        for (const Mark mark : {InFirst, InSecond}) {
            const std::uint8_t covered = std::uint8_t(mark << 2);
            for (const Node &node : m_nodes) {
                if (!(node.flags & mark))
                    continue;
                for (std::uint32_t at = node.fail; at != 0 && !(m_nodes[at].flags & covered); at = m_nodes[at].fail)
                    m_nodes[at].flags |= covered;
            }
        }
    }

    bool occurred(std::size_t pattern, Mark mark) const
    {
        return m_nodes[m_terminal[pattern]].flags & (mark | (mark << 2));
    }

    // With the temporary lists of the build.
    std::size_t buildBytes() const
    {
        return bytesOf(m_nodes) + bytesOf(m_terminal) + bytesOf(m_dense) + bytesOf(m_branchBytes)
               + bytesOf(m_branchNodes) + m_buildBytes;
    }

private:
    // Dense, then the marks of the texts, then the marks that came down the
    // failure links (each mark shifted by two).
    enum Flag : std::uint8_t { Dense = 1 };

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
        const auto sharedWithPrevious = [&](std::size_t p) {
            const std::string_view pattern = patterns[p];
            const std::string_view previous = p > 0 ? patterns[p - 1] : std::string_view();
            return std::size_t(std::mismatch(pattern.begin(), pattern.end(), previous.begin(), previous.end()).first
                               - pattern.begin());
        };
        std::size_t total = 1;
        for (std::size_t p = 0; p < patterns.size(); ++p)
            total += patterns[p].size() - sharedWithPrevious(p);
        m_nodes.reserve(total);
        parent.reserve(total);
        m_nodes.emplace_back();
        parent.push_back(0);
        m_terminal.resize(patterns.size());
        m_buildBytes = bytesOf(parent) * 2; // the parents, and the breadth-first order

        std::vector<std::uint32_t> path{0}; // path[d]: the node of the previous pattern at depth d
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            const std::string_view pattern = patterns[p];
            const std::size_t shared = sharedWithPrevious(p);
            const bool sibling = p > 0 && shared < patterns[p - 1].size();
            path.resize(shared + 1);
            for (std::size_t depth = shared + 1; depth <= pattern.size(); ++depth) {
                const auto node = std::uint32_t(m_nodes.size());
                const std::uint32_t up = path.back();
                if (depth == shared + 1 && sibling) {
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
    std::vector<std::uint32_t> m_terminal;    // the node of each pattern
    std::vector<std::uint32_t> m_dense;       // rows of 256 transitions
    std::vector<std::uint8_t> m_branchBytes;  // the bytes of the children of nodes with several
    std::vector<std::uint32_t> m_branchNodes; // and those children
    std::size_t m_buildBytes = 0;
};

} // namespace

// A name occurs in the other list when it is part of that list's text (an
// entry that equals the name is part of it too). Most names are entries of
// the other list: one hash of the second list's entries answers those, for
// both lists at once (a name of the first list that is an entry of the
// second makes that entry present in the first list in turn). The rest
// become the patterns of one automaton, which reads every distinct text of
// the two lists once and so finds the rest of the first list's names in the
// second list and the rest of the second's in the first.
AbsentNames absentNames(const LineList &firstList, const LineList &secondList)
{
    const Entries first(firstList), second(secondList);

    // The names that are no entry of the other list, and not empty (an
    // empty name never occurs); the texts that are entries of both lists,
    // each once (marked at its first entry in the second list).
    std::vector<std::uint32_t> openFirst, openSecond;
    std::vector<bool> shared(second.size(), false);
    {
        const EntrySet entrySet(second);
        std::vector<std::uint8_t> matched(second.size(), 0);
        entrySet.lookUp(first, [&](std::size_t i, std::uint32_t entry) {
            if (entry != EntrySet::None)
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
                shared[i] = true;
            }
        }
        peakBytes = entrySet.bytes() + bytesOf(matched) + bytesOf(openFirst) + bytesOf(openSecond) + shared.size() / 8;
    }

    // One pattern per distinct open name, in byte order. An open name of
    // the first list is no entry of the second and one of the second is, so
    // the lists never share a pattern.
    const std::size_t openCount = openFirst.size() + openSecond.size();
    const auto openName = [&](std::uint32_t k) {
        return k < openFirst.size() ? first[openFirst[k]] : second[openSecond[k - openFirst.size()]];
    };
    // Sorted by their first bytes kept beside them, so that most
    // comparisons need not fetch the names from all over the lists.
    struct Keyed
    {
        std::uint64_t head; // the first eight bytes, big-endian, padded with zeros
        std::uint32_t open;
    };
    std::vector<Keyed> byText(openCount);
    for (std::uint32_t k = 0; k < openCount; ++k) {
        const std::string_view name = openName(k);
        std::uint64_t head = 0;
        for (std::size_t i = 0; i < 8; ++i)
            head = head << 8 | (i < name.size() ? std::uint8_t(name[i]) : 0);
        byText[k] = {head, k};
    }
    std::sort(byText.begin(), byText.end(), [&](const Keyed &a, const Keyed &b) {
        return a.head != b.head ? a.head < b.head : openName(a.open) < openName(b.open);
    });
    std::vector<std::string_view> patterns;
    std::vector<std::uint8_t> listOf; // of each pattern: the mark of the list it is an entry of
    std::vector<std::uint32_t> patternOf(openCount);
    bool lineBreaks = false;
    for (const Keyed &keyed : byText) {
        const std::string_view name = openName(keyed.open);
        if (patterns.empty() || patterns.back() != name) {
            patterns.push_back(name);
            listOf.push_back(keyed.open < openFirst.size() ? Automaton::InFirst : Automaton::InSecond);
            lineBreaks = lineBreaks || name.find_first_of("\r\n") != std::string_view::npos;
        }
        patternOf[keyed.open] = std::uint32_t(patterns.size() - 1);
    }
    byText = {};
    const std::size_t listBytes = bytesOf(openFirst) + bytesOf(openSecond) + shared.size() / 8 + bytesOf(patterns)
                                  + bytesOf(listOf) + bytesOf(patternOf);

    // Where the names are looked for. A name without a line break lies
    // inside one entry wherever it occurs, so each text is read once: the
    // texts of both lists under both marks, and every open name, which is an
    // entry of its own list only, under that list's mark. A name with a line
    // break can run from one entry into the next: then the lists' whole
    // texts are read instead.
    std::vector<std::uint8_t> absentOpen(openCount, 1);
    if (!patterns.empty()) {
        Automaton automaton(patterns);
        if (lineBreaks) {
            // A list's text only when the other list has names to look for in it.
            if (!openFirst.empty())
                automaton.feed(second.text(), Automaton::InSecond);
            if (!openSecond.empty())
                automaton.feed(first.text(), Automaton::InFirst);
        } else {
            for (std::size_t i = 0; i < second.size(); ++i)
                if (shared[i])
                    automaton.feed(second[i], Automaton::InFirst | Automaton::InSecond);
            for (std::size_t p = 0; p < patterns.size(); ++p)
                automaton.feed(patterns[p], listOf[p]);
        }
        automaton.finish();
        for (std::uint32_t k = 0; k < openCount; ++k)
            absentOpen[k] = !automaton.occurred(
                patternOf[k], k < openFirst.size() ? Automaton::InSecond : Automaton::InFirst);
        peakBytes = std::max(peakBytes, listBytes + bytesOf(absentOpen) + automaton.buildBytes());
    }

    // In list order: an open name is absent when it was not found, an empty
    // name always.
    AbsentNames absent;
    const auto collect = [&](const Entries &names, const std::vector<std::uint32_t> &open, std::size_t firstOpen,
                             std::vector<qsizetype> &out) {
        std::size_t next = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (next < open.size() && open[next] == i) {
                if (absentOpen[firstOpen + next])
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

std::size_t lastAbsentNamesPeakBytes()
{
    return peakBytes;
}

} // namespace kessamont
