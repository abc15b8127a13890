#include "core/diff/diff_engine.h"

#include "core/diff/line_matching.h"

#include "core/message/huge_pages.h"
#include "core/message/parallel_work.h"
#include "core/message/segment_lines.h"

#include <QHash>
#include <QStringDecoder>

#include <dtl/dtl.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString TYPE_ADDED = u"added"_s;
const QString TYPE_REMOVED = u"removed"_s;
const QString TYPE_MODIFIED = u"modified"_s;

const QString TABLE_START = u"<table style=\"width:100%; border-collapse: collapse; font-family: monospace;\">"_s;
const QString HEADER_ROW = u"<tr><th style=\"background: #6C5CE7; color: white; padding: 5px;\">Original</th>"
                           u"<th style=\"background: #6C5CE7; color: white; padding: 5px;\">Modified</th></tr>"_s;
const QString CELL_START = u"<td style=\"padding: 2px 5px; border-bottom: 1px solid #eee;\">"_s;
const QString REMOVED_CELL_START =
    u"<td style=\"padding: 2px 5px; border-bottom: 1px solid #eee; background: #FCE4E4;\">"_s;
const QString ADDED_CELL_START =
    u"<td style=\"padding: 2px 5px; border-bottom: 1px solid #eee; background: #E4FCE4;\">"_s;

constexpr int CONTEXT_LINES = 3;

// Past this many lines in one stretch that shares no unique line, the edit script of dtl costs too much
// time (its path table is capped, so memory stays bounded); such a stretch counts as all removed, then
// all added, which is a correct if coarse diff.
constexpr qsizetype DTL_STRETCH_LIMIT = 200'000;

// The line operations work on UTF-16 text (QStringView) and, for callers that need no UTF-16, on UTF-8
// (QByteArrayView): equal lines are equal in both.
// Their large tables are held in huge pages where the system gives them (huge_pages.h).
template <typename T>
using Buffer = std::vector<T, HugePageAllocator<T>>;

// From this many lines on both sides together, the two sides are hashed on two threads.
constexpr size_t PARALLEL_LINES = 100'000;
constexpr qsizetype PARALLEL_BYTES = 4 << 20;

qsizetype find_line_feed(QStringView text, qsizetype from)
{
    return text.indexOf(u'\n', from);
}

// Where each line of a text begins when every line ends at one byte (LF, or CR), appended to starts; looked
// for 64 bytes at a time, the first two line ends of a block written out without a branch that depends on
// whether they are there (a line of a message is too short for a call of memchr on each to pay).
// With a byte `other`, returns whether the text holds it too; else false.
template <typename Offset, typename Starts>
bool find_line_starts(QByteArrayView text, char line_end, std::optional<char> other, Starts& starts)
{
    const char* data = text.data();
    const qsizetype size = text.size();
    constexpr size_t BLOCK = 64;
    // Room for a block's line ends and the two places written past them, made a few thousand at a time.
    size_t count = starts.size();
    const auto make_room = [&starts, &count] {
        if (starts.size() < count + BLOCK + 2)
            starts.resize(count + BLOCK + 2 + 4096);
    };
    bool has_other = false;
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i end = _mm_set1_epi8(line_end);
    const __m128i second = _mm_set1_epi8(other.value_or(line_end));
    __m128i seen = _mm_setzero_si128();
    for (; i + qsizetype(BLOCK) <= size; i += BLOCK) {
        __m128i part[4];
        quint64 ends = 0;
        for (int k = 0; k < 4; ++k) {
            part[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16 * k));
            ends |= quint64(quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(part[k], end)))) << (16 * k);
        }
        if (other) {
            seen = _mm_or_si128(seen, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(part[0], second),
                                                                _mm_cmpeq_epi8(part[1], second)),
                                                   _mm_or_si128(_mm_cmpeq_epi8(part[2], second),
                                                                _mm_cmpeq_epi8(part[3], second))));
        }
        if (Q_UNLIKELY(starts.size() < count + BLOCK + 2))
            make_room();
        Offset* out = starts.data();
        // The first two places are written whether or not there are line ends for them.
        for (int k = 0; k < 2; ++k) {
            out[count] = Offset(i + std::countr_zero(ends) + 1);
            count += ends != 0;
            ends &= ends - 1;
        }
        for (; ends != 0; ends &= ends - 1)
            out[count++] = Offset(i + std::countr_zero(ends) + 1);
    }
    has_other = _mm_movemask_epi8(seen) != 0;
#endif
    make_room();
    for (; i < size; ++i) {
        if (data[i] == line_end)
            starts[count++] = Offset(i + 1);
        else if (other && data[i] == *other)
            has_other = true;
    }
    starts.resize(count);
    return other && has_other;
}

// Where each line of a text begins, at the line ends as stored: CR LF, a lone CR and LF each end a line (the
// lines that turning the line ends into LF would give). A text of one kind of one-byte line end (most are),
// the kind its first line end shows, is split in one pass that also finds whether the other byte is there;
// any other is looked at 32 bytes at a time. Returns whether a line may end with CR LF.
template <typename Offset, typename Starts>
bool find_stored_line_starts(QByteArrayView text, Starts& starts)
{
    const char* data = text.data();
    const qsizetype size = text.size();
    if (size == 0)
        return false;
    qsizetype first_end = 0;
    while (first_end < size && data[first_end] != '\r' && data[first_end] != '\n')
        ++first_end;
    if (first_end == size)
        return false;
    const size_t before = starts.size();
    if (data[first_end] == '\n' || first_end + 1 == size || data[first_end + 1] != '\n') {
        const char line_end = data[first_end];
        if (!find_line_starts<Offset>(text, line_end, line_end == '\r' ? '\n' : '\r', starts))
            return false;
        starts.resize(before);
    }
    qsizetype i = 0;
    qsizetype next = 0; // the first byte that may end a line: the LF of a CR LF is passed over
    const auto found = [data, size, &next, &starts](qsizetype end) {
        if (end < next)
            return;
        next = end + 1;
        if (data[end] == '\r' && next < size && data[next] == '\n')
            ++next;
        starts.push_back(Offset(next));
    };
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 32 <= size; i += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
        quint32 ends = quint32(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(low, cr), _mm_cmpeq_epi8(low, lf))))
            | quint32(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(high, cr), _mm_cmpeq_epi8(high, lf)))) << 16;
        for (; ends != 0; ends &= ends - 1)
            found(i + std::countr_zero(ends));
    }
#endif
    for (; i < size; ++i) {
        if (data[i] == '\r' || data[i] == '\n')
            found(i);
    }
    return true;
}

// How a text's lines end: at every LF and at nothing else, or at its line ends as stored.
enum class Ends { lf, stored };

// The lines of one text for the line operations, split at every LF and at nothing else, or at the line ends
// as stored (empty text is one empty line), held as the offsets where they start: four bytes a line where
// the text is below 4 GiB (Offset quint32), rather than a view of sixteen. Line k runs from starts[k] to
// starts[k + 1] - 1, less the CR of a CR LF (no line split at its stored ends holds a CR).
template <typename View, typename Offset, Ends ENDS = Ends::lf>
class TextLines
{
public:
    using Index = Offset; // a line number fits where an offset does
    using Line = View;

    TextLines() = default;
    explicit TextLines(View text)
        : text(text)
    {
        starts.reserve(size_t(text.size() / 32) + 2); // grows for short lines
        starts.push_back(0);
        if constexpr (ENDS == Ends::stored) {
            crlf = find_stored_line_starts<Offset>(text, starts);
        } else if constexpr (std::is_same_v<View, QByteArrayView>) {
            find_line_starts<Offset>(text, '\n', std::nullopt, starts);
        } else {
            qsizetype start = 0;
            for (;;) {
                const qsizetype end = find_line_feed(text, start);
                if (end < 0)
                    break;
                start = end + 1;
                starts.push_back(Offset(start));
            }
        }
        starts.push_back(Offset(text.size() + 1));
    }

    // Whether a line may end with a CR: that of a CR LF, where lines end at LF alone.
    static constexpr bool MAY_END_WITH_CR = ENDS == Ends::lf;

    size_t size() const { return starts.size() - 1; }
    // The size of lines [begin, end) with their line ends.
    qsizetype bytes(size_t begin, size_t end) const { return qsizetype(starts[end] - starts[begin]); }
    Q_ALWAYS_INLINE View operator[](size_t k) const
    {
        const qsizetype begin = qsizetype(starts[k]);
        qsizetype end = qsizetype(starts[k + 1]) - 1;
        if constexpr (ENDS == Ends::stored) {
            if (crlf && end > begin && text.data()[end - 1] == '\r')
                --end;
        }
        return View(text.data() + begin, end - begin);
    }

    View text;

private:
    Buffer<Offset> starts;
    bool crlf = false; // whether a line may end with CR LF (stored ends only)
};

// Whether both texts have their line starts in 32 bits.
template <typename View>
bool small_texts(View left, View right)
{
    return quint64(std::max(left.size(), right.size())) < quint64(std::numeric_limits<quint32>::max());
}

// A stretch of lines common to both lists: left[left + k] equals right[right + k] for k below length.
// Its numbers are as wide as the lines' own (32 bits for a text below 4 GiB).
template <typename Index>
struct Run
{
    Index left;
    Index right;
    Index length;
};

// Equality is always confirmed by comparing the lines, so the hash only has to spread lines well.
quint64 line_hash(QStringView line)
{
    return qHash(line, 0);
}

// Thirty-two bytes at a time in four independent chains, each word multiplied in, so that the multiplications
// overlap, and the chains mixed at the end: a line's hash costs a few cycles per thirty-two bytes. The last
// bytes (or all of a short line) are read as whole words that end where the line does, overlapping those
// before them, so that no call copies them.
quint64 line_hash(QByteArrayView line)
{
    static constexpr quint64 MULTIPLIERS[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                        0xD6E8FEB86659FD93ull};
    const char* data = line.data();
    const size_t size = size_t(line.size());
    const auto word = [data](size_t at) {
        quint64 bytes;
        std::memcpy(&bytes, data + at, sizeof(bytes));
        return bytes;
    };
    quint64 chains[4] = {size * MULTIPLIERS[0], ~size * MULTIPLIERS[1], size ^ MULTIPLIERS[2], size + MULTIPLIERS[3]};
    const auto take = [&chains](quint64 first, quint64 second, quint64 third, quint64 fourth) {
        chains[0] = (chains[0] ^ first) * MULTIPLIERS[0];
        chains[1] = (chains[1] ^ second) * MULTIPLIERS[1];
        chains[2] = (chains[2] ^ third) * MULTIPLIERS[2];
        chains[3] = (chains[3] ^ fourth) * MULTIPLIERS[3];
    };
    if (size >= 32) {
        for (size_t i = 0; i + 32 < size; i += 32)
            take(word(i), word(i + 8), word(i + 16), word(i + 24));
        const size_t last = size - 32;
        take(word(last), word(last + 8), word(last + 16), word(last + 24));
    } else if (size >= 16) {
        take(word(0), word(8), word(size - 16), word(size - 8));
    } else if (size >= 8) {
        take(word(0), word(size - 8), 0, 0);
    } else if (size >= 4) {
        quint32 first;
        quint32 last;
        std::memcpy(&first, data, sizeof(first));
        std::memcpy(&last, data + size - 4, sizeof(last));
        take(first, last, 0, 0);
    } else if (size > 0) {
        take(quint64(uchar(data[0])) | quint64(uchar(data[size / 2])) << 8 | quint64(uchar(data[size - 1])) << 16,
             0, 0, 0);
    }
    quint64 hash = chains[0] ^ std::rotl(chains[1], 21) ^ std::rotl(chains[2], 42) ^ std::rotl(chains[3], 11);
    hash ^= hash >> 32;
    hash *= MULTIPLIERS[0];
    hash ^= hash >> 29;
    hash *= MULTIPLIERS[1];
    return hash ^ (hash >> 32);
}

// The distinct lines of one list, numbered in order of first occurrence, so that the matching compares
// integers and each line is hashed once: the number of each line, and for each number whether it occurs once
// or more and where it first does (for a line that repeats, where it last did, the copy most likely still in
// the cache to compare the next one with). The left list is numbered, and each line of the right is then looked up
// (the two halves of the right at the same time when they are large): a line the left lacks can never be
// common, so the right needs no table of its own. The table grows with the distinct lines, so that a list
// of few distinct lines costs little beyond the numbers.
template <typename Lines>
class DistinctLines
{
public:
    using View = typename Lines::Line;

    DistinctLines(const Lines& all, size_t begin, size_t end)
        : lines(all)
        , begin(begin)
    {
        // A slot for each line and a third more, as long as those take no more than about a quarter of their
        // text, else fewer to begin with (short lines that repeat take few slots, and the table grows if they
        // do not): a table of a few megabytes costs more in fresh pages than its longer probes do.
        const size_t size = end - begin;
        const size_t wanted = std::min(size + size / 3, size_t(all.bytes(begin, end)) / 32);
        size_t capacity = 16;
        while (capacity < wanted)
            capacity *= 2;
        table.assign(capacity, Slot{0, -1});
        mask = capacity - 1;
        numbers.resize(size);
        counts.reserve(most_taken(capacity));
        firsts.reserve(most_taken(capacity));
        // Each line is hashed a few lines ahead of its lookup, while its slot is fetched.
        quint64 ahead[AHEAD];
        for (size_t k = 0; k < std::min(size, AHEAD); ++k)
            ahead[k] = hash_and_prefetch(line(k));
        for (size_t k = 0; k < size; ++k) {
            const quint64 hash = ahead[k % AHEAD];
            if (k + AHEAD < size)
                ahead[k % AHEAD] = hash_and_prefetch(line(k + AHEAD));
            numbers[k] = number_of(k, hash);
        }
    }

    // The number of the line equal to `line` (whose hash is given), or -1.
    qint32 find(View line, quint64 hash) const
    {
        const auto tag = quint32(hash >> 32);
        for (size_t at = size_t(hash) & mask;; at = (at + 1) & mask) {
            const Slot& slot = table[at];
            if (slot.number < 0)
                return -1;
            if (slot.tag == tag && first_line(slot.number) == line)
                return slot.number;
        }
    }

    void prefetch(quint64 hash) const { __builtin_prefetch(&table[size_t(hash) & mask]); }

    // The number of each line [begin, end) of other, or -1 where this list lacks it, into numbers_out from
    // its start. Where the two lists run alike, a line of other is first compared with the line of this list
    // that follows the last one found (at first the line `expected`, of this list's lines from its begin),
    // and only a line that differs from it is hashed and looked up. After a few such lines in a row, a block
    // is looked up by hashes alone, each hashed a few lines ahead of its lookup as in the numbering.
    void look_up(const Lines& other, size_t begin, size_t end, size_t expected, qint32* numbers_out) const
    {
        const size_t size = end - begin;
        size_t next = expected;
        size_t misses = 0; // lines in a row that differed from the line they were compared with
        for (size_t k = 0; k < size;) {
            if (misses >= MISSES) {
                const size_t block = std::min(size - k, BLOCK);
                look_up_hashed(other, begin + k, block, numbers_out + k);
                next += block;
                for (size_t b = block; b > 0; --b) {
                    if (numbers_out[k + b - 1] >= 0) {
                        next = following(numbers_out[k + b - 1], next - block + b) + (block - b);
                        break;
                    }
                }
                k += block;
                misses = 0;
                continue;
            }
            const View line = other[begin + k];
            if (next < numbers.size() && lines[this->begin + next] == line) {
                numbers_out[k] = numbers[next];
                ++next;
                misses = 0;
            } else {
                const qint32 number = find(line, line_hash(line));
                numbers_out[k] = number;
                next = following(number, next + 1);
                ++misses;
            }
            ++k;
        }
    }

    qint32 count() const { return qint32(firsts.size()); }
    View first_line(qint32 number) const { return line(size_t(firsts[size_t(number)])); }

    // Lets go of the table once no line is looked up any more.
    void drop_table() { Buffer<Slot>().swap(table); }

    static constexpr size_t AHEAD = 16;
    static constexpr size_t MISSES = 4;
    static constexpr size_t BLOCK = 256;

    Buffer<qint32> numbers; // of each line
    Buffer<quint8> counts;  // of each number, how often it occurs: 1, or 2 for more
    Buffer<qint32> firsts;  // of each number, the index of its first line, or of the latest once it repeats

private:
    View line(size_t k) const { return lines[begin + k]; }

    // The line to compare the line after one of the given number with: the one after its line where the
    // number is of a single line, else `otherwise`.
    size_t following(qint32 number, size_t otherwise) const
    {
        return number >= 0 && counts[size_t(number)] == 1 ? size_t(firsts[size_t(number)]) + 1 : otherwise;
    }

    // The numbers of the count lines of other from `from`, by hashes alone.
    void look_up_hashed(const Lines& other, size_t from, size_t count, qint32* numbers_out) const
    {
        quint64 ahead[AHEAD];
        const auto hash_ahead = [&](size_t k) { return hash_and_prefetch(other[from + k]); };
        for (size_t k = 0; k < std::min(count, AHEAD); ++k)
            ahead[k] = hash_ahead(k);
        for (size_t k = 0; k < count; ++k) {
            const quint64 hash = ahead[k % AHEAD];
            if (k + AHEAD < count)
                ahead[k % AHEAD] = hash_ahead(k + AHEAD);
            numbers_out[k] = find(other[from + k], hash);
        }
    }

    quint64 hash_and_prefetch(View line) const
    {
        const quint64 hash = line_hash(line);
        prefetch(hash);
        return hash;
    }

    qint32 number_of(size_t index, quint64 hash)
    {
        const auto tag = quint32(hash >> 32);
        for (size_t at = size_t(hash) & mask;; at = (at + 1) & mask) {
            Slot& slot = table[at];
            if (slot.number < 0) {
                slot = Slot{tag, qint32(firsts.size())};
                counts.push_back(1);
                firsts.push_back(qint32(index));
                if (firsts.size() > most_taken(table.size()))
                    grow();
                return qint32(firsts.size() - 1);
            }
            if (slot.tag == tag && first_line(slot.number) == line(index)) {
                counts[size_t(slot.number)] = 2;
                firsts[size_t(slot.number)] = qint32(index); // the next one is compared with a line read lately
                return slot.number;
            }
        }
    }

    // The most slots of a table that are ever taken: three quarters.
    static size_t most_taken(size_t capacity) { return capacity / 4 * 3; }

    // Twice the slots, each number placed anew from the hash of its first line: at most three quarters of
    // the slots are ever taken. The old slots go first, so that the two tables are never held at once.
    void grow()
    {
        const size_t capacity = table.size() * 2;
        Buffer<Slot>().swap(table);
        table.assign(capacity, Slot{0, -1});
        mask = capacity - 1;
        for (size_t number = 0; number < firsts.size(); ++number) {
            const quint64 hash = line_hash(first_line(qint32(number)));
            size_t at = size_t(hash) & mask;
            while (table[at].number >= 0)
                at = (at + 1) & mask;
            table[at] = Slot{quint32(hash >> 32), qint32(number)};
        }
    }

    struct Slot
    {
        quint32 tag;   // the hash's upper half, checked before the lines are compared
        qint32 number; // -1: empty
    };
    const Lines& lines;
    size_t begin;
    Buffer<Slot> table;
    size_t mask = 0;
};
// Runs both at the same time when the work is large, else one after the other.
template <typename First, typename Second>
void run_both(bool large, First&& first, Second&& second)
{
    if (large) {
        run_side_by_side(first, second);
    } else {
        first();
        second();
    }
}

// The lines of one side that the other side has too, in order: the number of each, and where each lies,
// kept as one bit per line of the stretch. The matching asks for the places in increasing order, so a
// cursor finds each from the last in passing (a step back starts it over).
class Side
{
public:
    explicit Side(size_t lines, qsizetype begin)
        : kept((lines + 63) / 64, 0)
        , begin(begin)
    {
    }

    Buffer<qint32> ids;

    void keep(size_t line) { kept[line / 64] |= quint64(1) << (line % 64); }

    // The place in the whole list of the k-th kept line.
    qsizetype position(size_t k) const
    {
        if (k < cursor.first)
            rewind();
        while (cursor.first < k) {
            cursor.rest &= cursor.rest - 1;
            ++cursor.first;
            while (cursor.rest == 0) // a line at k or past it is kept
                cursor.rest = kept[++cursor.word];
        }
        return begin + qsizetype(cursor.word * 64 + size_t(std::countr_zero(cursor.rest)));
    }

    // Puts the cursor on the first kept line; called once every line is kept or not.
    void rewind() const
    {
        cursor = Cursor{};
        if (kept.empty())
            return;
        cursor.rest = kept[0];
        while (cursor.rest == 0 && cursor.word + 1 < kept.size())
            cursor.rest = kept[++cursor.word];
    }

private:
    struct Cursor
    {
        size_t first = 0; // the kept index of the lowest bit of rest
        size_t word = 0;
        quint64 rest = 0; // the kept bits of that word from there on
    };
    Buffer<quint64> kept;
    qsizetype begin;
    mutable Cursor cursor;
};

// Finds the common lines of two lists. The common prefix and suffix are taken first; in the middle, lines
// that the other side lacks can never be common and are set aside, lines that occur exactly once on each
// side anchor the matching (the longest chain of them in order on both sides), and dtl's edit script
// matches what lies between two anchors. The result is a list of runs increasing on both sides.
// Each table is let go as soon as it is done with: a line costs some ten bytes at the most.
template <typename Lines>
class LineMatcher
{
public:
    using Index = typename Lines::Index;

    LineMatcher(const Lines& left, const Lines& right)
    {
        const qsizetype left_size = qsizetype(left.size());
        const qsizetype right_size = qsizetype(right.size());
        qsizetype prefix = 0;
        while (prefix < left_size && prefix < right_size && left[size_t(prefix)] == right[size_t(prefix)])
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < left_size - prefix && suffix < right_size - prefix
               && left[size_t(left_size - 1 - suffix)] == right[size_t(right_size - 1 - suffix)])
            ++suffix;
        add_run(0, 0, prefix);
        if (prefix < left_size - suffix && prefix < right_size - suffix)
            match_middle(left, prefix, left_size - suffix, right, prefix, right_size - suffix);
        add_run(left_size - suffix, right_size - suffix, suffix);
    }

    Buffer<Run<Index>> runs;

private:
    // Positions are kept strictly increasing on both sides; a pair that would break that is dropped, so
    // whatever the matching does, every line still appears once and in order.
    void add_run(qsizetype left, qsizetype right, qsizetype length)
    {
        if (length <= 0)
            return;
        if (!runs.empty()) {
            Run<Index>& last = runs.back();
            const qsizetype left_end = qsizetype(last.left) + qsizetype(last.length);
            const qsizetype right_end = qsizetype(last.right) + qsizetype(last.length);
            if (left < left_end || right < right_end)
                return;
            if (left == left_end && right == right_end) {
                last.length = Index(qsizetype(last.length) + length);
                return;
            }
        }
        runs.push_back({Index(left), Index(right), Index(length)});
    }

    void match_middle(const Lines& left, qsizetype left_begin, qsizetype left_end, const Lines& right,
                      qsizetype right_begin, qsizetype right_end)
    {
        const bool large = size_t(left_end - left_begin + right_end - right_begin) >= PARALLEL_LINES;
        std::optional<DistinctLines<Lines>> left_lines;
        left_lines.emplace(left, size_t(left_begin), size_t(left_end));

        // The left's number of each line on the right, or -1 where the left lacks it.
        const size_t right_size = size_t(right_end - right_begin);
        Buffer<qint32> right_ids(right_size);
        const size_t half = right_size / 2;
        run_both(
            large,
            [&] { left_lines->look_up(right, size_t(right_begin), size_t(right_begin) + half, 0, right_ids.data()); },
            [&] {
                left_lines->look_up(right, size_t(right_begin) + half, size_t(right_end), half,
                                    right_ids.data() + half);
            });
        left_lines->drop_table();
        // How often each of the left's distinct lines occurs on the right: 0, 1, or 2 for more.
        const qint32 left_count = left_lines->count();
        Buffer<quint8> right_counts(static_cast<size_t>(left_count), 0);
        for (const qint32 d : right_ids) {
            if (d >= 0 && right_counts[size_t(d)] < 2)
                ++right_counts[size_t(d)];
        }

        // The lines that occur on both sides, by the left's numbers; and the anchors, lines unique on both
        // sides, by their index among the right's kept lines.
        Side left_side(left_lines->numbers.size(), left_begin);
        Side right_side(right_size, right_begin);
        Buffer<qint32> right_unique_at(static_cast<size_t>(left_count), -1);
        run_both(
            large,
            [&] {
                Buffer<qint32>& ids = left_lines->numbers;
                size_t kept = 0;
                for (size_t i = 0; i < ids.size(); ++i) {
                    const qint32 d = ids[i];
                    if (right_counts[size_t(d)] > 0) {
                        ids[kept++] = d;
                        left_side.keep(i);
                    }
                }
                ids.resize(kept);
                left_side.ids = std::move(ids);
            },
            [&] {
                Buffer<qint32>& ids = right_ids;
                size_t kept = 0;
                for (size_t j = 0; j < ids.size(); ++j) {
                    const qint32 d = ids[j];
                    if (d < 0)
                        continue;
                    if (left_lines->counts[size_t(d)] == 1 && right_counts[size_t(d)] == 1)
                        right_unique_at[size_t(d)] = qint32(kept);
                    ids[kept++] = d;
                    right_side.keep(j);
                }
                ids.resize(kept);
                right_side.ids = std::move(ids);
            });
        left_lines.reset();
        Buffer<quint8>().swap(right_counts);
        left_side.rewind();
        right_side.rewind();

        qsizetype next_left = 0;
        qsizetype next_right = 0;
        const auto anchor = [&](qint32 i, qint32 j) {
            if (i > next_left && j > next_right) // nothing is matched where either side has no line
                match_stretch(left_side, next_left, i, right_side, next_right, j);
            add_run(left_side.position(size_t(i)), right_side.position(size_t(j)), 1);
            next_left = i + 1;
            next_right = j + 1;
        };
        // Where the texts run alike, the lines unique on both sides come in the same order on both: they are
        // the longest chain as they are, taken in passing without a list of them.
        bool in_order = true;
        qint32 last_at = -1;
        for (const qint32 id : left_side.ids) {
            const qint32 at = right_unique_at[size_t(id)];
            if (at >= 0) {
                if (at <= last_at) {
                    in_order = false;
                    break;
                }
                last_at = at;
            }
        }
        if (in_order) {
            for (size_t i = 0; i < left_side.ids.size(); ++i) {
                const qint32 at = right_unique_at[size_t(left_side.ids[i])];
                if (at >= 0)
                    anchor(qint32(i), at);
            }
            Buffer<qint32>().swap(right_unique_at);
        } else {
            Buffer<std::pair<qint32, qint32>> anchors;
            {
                size_t count = 0;
                for (const qint32 id : left_side.ids)
                    count += right_unique_at[size_t(id)] >= 0;
                Buffer<std::pair<qint32, qint32>> candidates;
                candidates.reserve(count);
                for (size_t i = 0; i < left_side.ids.size(); ++i) {
                    const qint32 at = right_unique_at[size_t(left_side.ids[i])];
                    if (at >= 0)
                        candidates.emplace_back(qint32(i), at);
                }
                Buffer<qint32>().swap(right_unique_at);
                anchors = longest_chain(candidates);
            }
            for (const auto& [i, j] : anchors)
                anchor(i, j);
        }
        match_stretch(left_side, next_left, qsizetype(left_side.ids.size()), right_side, next_right,
                      qsizetype(right_side.ids.size()));
    }
    // The longest subsequence of candidates (ordered by their first member) whose second members increase.
    static Buffer<std::pair<qint32, qint32>> longest_chain(const Buffer<std::pair<qint32, qint32>>& candidates)
    {
        Buffer<qint32> tails; // index of the candidate ending the best chain of each length
        tails.reserve(candidates.size());
        Buffer<qint32> previous(candidates.size(), -1);
        for (size_t k = 0; k < candidates.size(); ++k) {
            const qint32 value = candidates[k].second;
            // Where the texts run alike, each candidate extends the longest chain: no search is needed.
            if (tails.empty() || candidates[size_t(tails.back())].second < value) {
                if (!tails.empty())
                    previous[k] = tails.back();
                tails.push_back(qint32(k));
                continue;
            }
            const auto place = std::lower_bound(tails.begin(), tails.end(), value, [&](qint32 tail, qint32 v) {
                return candidates[size_t(tail)].second < v;
            });
            if (place != tails.begin())
                previous[k] = *(place - 1);
            if (place == tails.end())
                tails.push_back(qint32(k));
            else
                *place = qint32(k);
        }
        Buffer<std::pair<qint32, qint32>> chain(tails.size());
        qint32 k = tails.empty() ? -1 : tails.back();
        for (size_t n = chain.size(); n > 0; --n) {
            chain[n - 1] = candidates[size_t(k)];
            k = previous[size_t(k)];
        }
        return chain;
    }

    // Matches the kept lines [left_begin, left_end) against [right_begin, right_end) with dtl.
    void match_stretch(const Side& left, qsizetype left_begin, qsizetype left_end, const Side& right,
                       qsizetype right_begin, qsizetype right_end)
    {
        while (left_begin < left_end && right_begin < right_end
               && left.ids[size_t(left_begin)] == right.ids[size_t(right_begin)]) {
            add_run(left.position(size_t(left_begin)), right.position(size_t(right_begin)), 1);
            ++left_begin;
            ++right_begin;
        }
        qsizetype suffix = 0;
        while (left_begin < left_end - suffix && right_begin < right_end - suffix
               && left.ids[size_t(left_end - 1 - suffix)] == right.ids[size_t(right_end - 1 - suffix)])
            ++suffix;
        const qsizetype left_size = left_end - suffix - left_begin;
        const qsizetype right_size = right_end - suffix - right_begin;
        if (left_size > 0 && right_size > 0 && left_size + right_size <= DTL_STRETCH_LIMIT) {
            const std::vector<qint32> a(left.ids.begin() + left_begin, left.ids.begin() + left_begin + left_size);
            const std::vector<qint32> b(right.ids.begin() + right_begin,
                                        right.ids.begin() + right_begin + right_size);
            dtl::Diff<qint32> diff(a, b);
            diff.compose();
            for (const auto& [id, info] : diff.getSes().getSequence()) {
                if (info.type != dtl::SES_COMMON)
                    continue;
                const qsizetype i = left_begin + qsizetype(info.beforeIdx) - 1;
                const qsizetype j = right_begin + qsizetype(info.afterIdx) - 1;
                if (i < left_begin || i >= left_end || j < right_begin || j >= right_end
                    || left.ids[size_t(i)] != right.ids[size_t(j)])
                    continue;
                add_run(left.position(size_t(i)), right.position(size_t(j)), 1);
            }
        }
        for (qsizetype k = suffix; k > 0; --k)
            add_run(left.position(size_t(left_end - k)), right.position(size_t(right_end - k)), 1);
    }
};


// A changed stretch between two runs: left lines [left_begin, left_end) removed, right lines added.
struct Change
{
    qsizetype left_begin;
    qsizetype left_end;
    qsizetype right_begin;
    qsizetype right_end;
};

// The changed stretches around the runs, each found from them when asked for rather than listed: the gap
// before each run and after the last, where one is not empty (between two runs there always is one).
template <typename Index>
class Changes
{
public:
    Changes(const Buffer<Run<Index>>& runs, qsizetype left_size, qsizetype right_size)
        : runs(runs)
        , left_size(left_size)
        , right_size(right_size)
    {
        const size_t gaps = runs.size() + 1;
        first_gap = gap(0).has_lines() ? 0 : 1;
        count = gaps - first_gap - (gaps > 1 && !gap(gaps - 1).has_lines() ? 1 : 0);
    }

    size_t size() const { return count; }
    Change operator[](size_t c) const { return gap(first_gap + c).change; }

private:
    struct Gap
    {
        Change change;
        bool has_lines() const { return change.left_end > change.left_begin || change.right_end > change.right_begin; }
    };

    Gap gap(size_t g) const
    {
        Change change{0, left_size, 0, right_size};
        if (g > 0) {
            const Run<Index>& before = runs[g - 1];
            change.left_begin = qsizetype(before.left) + qsizetype(before.length);
            change.right_begin = qsizetype(before.right) + qsizetype(before.length);
        }
        if (g < runs.size()) {
            change.left_end = qsizetype(runs[g].left);
            change.right_end = qsizetype(runs[g].right);
        }
        return Gap{change};
    }

    const Buffer<Run<Index>>& runs;
    qsizetype left_size;
    qsizetype right_size;
    size_t first_gap = 0;
    size_t count = 0;
};

enum class Kind
{
    common,
    removed,
    added
};

// Calls visit(kind, line) for every classed line in order: each changed stretch's removed lines, then its
// added lines, then the common lines that follow.
template <typename Lines, typename Index, typename Visit>
void walk(const Buffer<Run<Index>>& runs, const Lines& left, const Lines& right, Visit&& visit)
{
    size_t i = 0;
    size_t j = 0;
    auto changed_up_to = [&](size_t left_end, size_t right_end) {
        for (; i < left_end; ++i)
            visit(Kind::removed, left[i]);
        for (; j < right_end; ++j)
            visit(Kind::added, right[j]);
    };
    for (const Run<Index>& run : runs) {
        changed_up_to(size_t(run.left), size_t(run.right));
        for (size_t k = 0; k < size_t(run.length); ++k)
            visit(Kind::common, left[i + k]);
        i += size_t(run.length);
        j += size_t(run.length);
    }
    changed_up_to(left.size(), right.size());
}

template <typename Lines, typename Visit>
void walk(const Lines& left, const Lines& right, Visit&& visit)
{
    walk(LineMatcher<Lines>(left, right).runs, left, right, visit);
}

// The lines of both texts, split at the same time when they are large, handed to work(left, right).
template <typename Offset, Ends ENDS, typename View, typename Work>
void with_lines_of(View left, View right, Work& work)
{
    using Lines = TextLines<View, Offset, ENDS>;
    Lines left_lines;
    Lines right_lines;
    run_both(
        left.size() + right.size() >= PARALLEL_BYTES, [&] { left_lines = Lines(left); },
        [&] { right_lines = Lines(right); });
    work(std::as_const(left_lines), std::as_const(right_lines));
}

template <Ends ENDS = Ends::lf, typename View, typename Work>
void with_lines(View left, View right, Work&& work)
{
    if (small_texts(left, right))
        with_lines_of<quint32, ENDS>(left, right, work);
    else
        with_lines_of<quint64, ENDS>(left, right, work);
}

// A hunk range: a count of 1 is the line alone; an empty range is the line before it with count 0.
QString hunk_range(qsizetype begin, qsizetype length)
{
    if (length == 1)
        return QString::number(begin + 1);
    if (length == 0)
        return QString::number(begin) + u",0"_s;
    return QString::number(begin + 1) + u',' + QString::number(length);
}

// Calls out(mark, line) for each line of the unified diff of the lines whose common runs are given, in
// order: the two headers and each hunk header with an empty mark, each hunk line with its mark " ", "-" or "+".
template <typename Lines, typename Runs, typename Emit>
void unified_diff(const Lines& left, const Lines& right, const Runs& runs, int context, Emit&& out)
{
    const qsizetype left_size = qsizetype(left.size());
    const qsizetype right_size = qsizetype(right.size());
    const Changes changes(runs, left_size, right_size);
    if (changes.size() == 0)
        return;
    out(QLatin1StringView(), QLatin1StringView("--- Original"));
    out(QLatin1StringView(), QLatin1StringView("+++ Modified"));
    size_t first = 0;
    while (first < changes.size()) {
        // A hunk takes every following change whose common gap is at most twice the context.
        size_t last = first;
        while (last + 1 < changes.size() && changes[last + 1].left_begin - changes[last].left_end <= 2 * context)
            ++last;
        const Change first_change = changes[first];
        const Change last_change = changes[last];
        const qsizetype before_gap = first_change.left_begin - (first > 0 ? changes[first - 1].left_end : 0);
        const qsizetype after_gap =
            (last + 1 < changes.size() ? changes[last + 1].left_begin : left_size) - last_change.left_end;
        const qsizetype lead = std::min<qsizetype>(context, before_gap);
        const qsizetype trail = std::min<qsizetype>(context, after_gap);
        const qsizetype left_begin = first_change.left_begin - lead;
        const qsizetype right_begin = first_change.right_begin - lead;
        const qsizetype left_end = last_change.left_end + trail;
        const qsizetype right_end = last_change.right_end + trail;
        const QByteArray header = "@@ -" + hunk_range(left_begin, left_end - left_begin).toLatin1() + " +"
            + hunk_range(right_begin, right_end - right_begin).toLatin1() + " @@";
        out(QLatin1StringView(), QLatin1StringView(header));
        qsizetype common_from = left_begin;
        for (size_t c = first; c <= last; ++c) {
            const Change change = changes[c];
            for (qsizetype i = common_from; i < change.left_begin; ++i)
                out(QLatin1StringView(" "), left[size_t(i)]);
            for (qsizetype i = change.left_begin; i < change.left_end; ++i)
                out(QLatin1StringView("-"), left[size_t(i)]);
            for (qsizetype j = change.right_begin; j < change.right_end; ++j)
                out(QLatin1StringView("+"), right[size_t(j)]);
            common_from = change.left_end;
        }
        for (qsizetype i = common_from; i < left_end; ++i)
            out(QLatin1StringView(" "), left[size_t(i)]);
        first = last + 1;
    }
}

QStringList unified_diff(QStringView left, QStringView right, int context)
{
    QStringList lines;
    with_lines(left, right, [&](const auto& left_lines, const auto& right_lines) {
        using LineList = std::decay_t<decltype(left_lines)>;
        unified_diff(left_lines, right_lines, LineMatcher<LineList>(left_lines, right_lines).runs, context,
                     [&lines](QLatin1StringView mark, auto line) {
            QString text;
            text.reserve(mark.size() + line.size());
            text += mark;
            text += line;
            lines << text;
        });
    });
    return lines;
}
void append_escaped(QString& html, QStringView line)
{
    for (const QChar c : line) {
        if (c == u'&')
            html += u"&amp;";
        else if (c == u'<')
            html += u"&lt;";
        else if (c == u'>')
            html += u"&gt;";
        else
            html += c;
    }
}

// The code point that starts at i of a UTF-8 line (valid UTF-8), and where the next one starts.
char32_t code_point_at(QByteArrayView text, qsizetype& i)
{
    const auto byte = [&](qsizetype k) { return char32_t(uchar(text[k])); };
    const char32_t first = byte(i);
    if (first < 0x80) {
        ++i;
        return first;
    }
    const int length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    char32_t c = first & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k)
        c = (c << 6) | (byte(i + k) & 0x3F);
    i += length;
    return c;
}

// The start of the code point that ends just before end.
qsizetype code_point_before(QByteArrayView text, qsizetype end)
{
    qsizetype start = end - 1;
    while (start > 0 && (uchar(text[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

bool is_blank_utf8(QByteArrayView line)
{
    for (qsizetype i = 0; i < line.size();) {
        if (!is_hl7_whitespace(code_point_at(line, i)))
            return false;
    }
    return true;
}

QByteArrayView trimmed_front(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size()) {
        qsizetype next = i;
        if (!is_hl7_whitespace(code_point_at(line, next)))
            break;
        i = next;
    }
    return line.sliced(i);
}

QByteArrayView trimmed_back(QByteArrayView line)
{
    qsizetype end = line.size();
    while (end > 0) {
        const qsizetype start = code_point_before(line, end);
        qsizetype at = start;
        if (!is_hl7_whitespace(code_point_at(line, at)))
            break;
        end = start;
    }
    return line.first(end);
}

void append_escaped(QByteArray& html, QByteArrayView line)
{
    qsizetype plain = 0; // start of the bytes not yet appended
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != '&' && c != '<' && c != '>')
            continue;
        html.append(line.sliced(plain, i - plain));
        plain = i + 1;
        html += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
    }
    html.append(line.sliced(plain));
}

// The segment lines of a UTF-8 message one after the other, as segment_lines finds them, taken from the
// message's LF lines: trimming the whole text takes the front of the first non-blank line and the back of
// the last, a CR before an LF belongs to the line end, and blank lines are skipped. Nothing is listed.
template <typename Lines>
class SegmentLines
{
public:
    explicit SegmentLines(const Lines& lines)
        : lines(&lines)
    {
        for (size_t k = lines.size(); k > 0; --k) {
            if (!is_blank(line_at(k - 1))) {
                last = k - 1;
                break;
            }
        }
    }

    // The next segment line, false past the last.
    bool next(QByteArrayView& segment)
    {
        while (at < lines->size()) {
            const size_t k = at++;
            QByteArrayView line = line_at(k);
            if (is_blank(line))
                continue;
            if (first && !plain_start(line))
                line = trimmed_front(line);
            first = false;
            if (k == last)
                line = trimmed_back(line);
            segment = line;
            return true;
        }
        return false;
    }

    // Where the next segment line is looked for from, for resume.
    size_t place() const { return at; }
    // Goes on from a place that place() gave after the first segment line.
    void resume(size_t place)
    {
        at = place;
        first = false;
    }

private:
    QByteArrayView line_at(size_t k) const
    {
        QByteArrayView line = (*lines)[k];
        if constexpr (Lines::MAY_END_WITH_CR) {
            if (k + 1 < lines->size() && line.endsWith('\r'))
                line.chop(1);
        }
        return line;
    }

    static bool plain_start(QByteArrayView line)
    {
        const uchar first = line.isEmpty() ? 0 : uchar(line[0]);
        return first > 0x20 && first < 0x7F; // no whitespace starts with it
    }

    static bool is_blank(QByteArrayView line) { return line.isEmpty() || (!plain_start(line) && is_blank_utf8(line)); }

    const Lines* lines;
    size_t at = 0;
    size_t last = 0;
    bool first = true;
};

// Whether two messages have the same segment lines, position by position.
template <typename Lines>
bool same_segments(const Lines& left_lines, const Lines& right_lines)
{
    SegmentLines left(left_lines);
    SegmentLines right(right_lines);
    QByteArrayView left_segment;
    QByteArrayView right_segment;
    for (;;) {
        const bool has_left = left.next(left_segment);
        const bool has_right = right.next(right_segment);
        if (has_left != has_right || (has_left && left_segment != right_segment))
            return false;
        if (!has_left)
            return true;
    }
}

QString difference_message(const char16_t* pattern, int position, const QString& name)
{
    return QString::fromUtf16(pattern).arg(QString::number(position), name);
}

// The two columns of get_visual_diff, written one after the other in pieces: the left one whole, then the
// right one.
template <typename Lines, typename Index, typename Write>
void write_columns(const Buffer<Run<Index>>& runs, const Lines& left, const Lines& right, Write& write)
{
    constexpr qsizetype PIECE = 1 << 16;
    QByteArray column;
    column.reserve(PIECE + 1024);
    for (const Kind shown : {Kind::removed, Kind::added}) {
        bool first = true;
        walk(runs, left, right, [&](Kind kind, QByteArrayView line) {
            if (!first)
                column += '\n';
            first = false;
            if (kind == Kind::common) {
                column += line;
            } else if (kind == shown) {
                column += shown == Kind::removed ? "< " : "> ";
                column += line;
            }
            if (column.size() >= PIECE) {
                write(shown == Kind::removed ? 0 : 1, QByteArrayView(column));
                column.resize(0);
            }
        });
        write(shown == Kind::removed ? 0 : 1, QByteArrayView(column));
        column.resize(0);
    }
}

} // namespace

std::vector<LineRun> common_line_runs(const LineTable& left, const LineTable& right)
{
    std::vector<LineRun> runs;
    for (const Run<qsizetype>& run : LineMatcher<LineTable>(left, right).runs)
        runs.push_back({run.left, run.right, run.length});
    return runs;
}
char* toString(const SegmentDifference& difference)
{
    const QString text =
        u"{line: %1, type: \"%2\", message: \"%3\"}"_s.arg(QString::number(difference.line), difference.type,
                                                           difference.message);
    return qstrdup(text.toUtf8().constData());
}

char* toString(const ComparisonResult& result)
{
    QStringList differences;
    for (const SegmentDifference& difference : result.differences) {
        char* text = toString(difference);
        differences << QString::fromUtf8(text);
        delete[] text;
    }
    const QString text = u"{identical: %1, changes_count: %2, differences: [%3], line_diff: [\"%4\"], summary: \"%5\"}"_s
                             .arg(result.identical ? u"true"_s : u"false"_s, QString::number(result.changes_count),
                                  differences.join(u", "_s), result.line_diff.join(u"\", \""_s), result.summary);
    return qstrdup(text.toUtf8().constData());
}

ComparisonResult DiffEngine::compare(const QString& left_text, const QString& right_text) const
{
    ComparisonResult result;
    // The positional comparison needs only each line, and a name where a position differs, so it parses no
    // fields (a large message would otherwise cost one record per segment).
    const std::vector<QStringView> left = segment_lines(left_text);
    const std::vector<QStringView> right = segment_lines(right_text);
    const size_t positions = std::max(left.size(), right.size());
    for (size_t p = 0; p < positions; ++p) {
        const int line = int(p + 1);
        if (p >= left.size())
            result.differences.push_back({line, TYPE_ADDED, difference_message(u"Segment %1 added: %2", line,
                                                                                parser.segment_name(right[p]))});
        else if (p >= right.size())
            result.differences.push_back({line, TYPE_REMOVED, difference_message(u"Segment %1 removed: %2", line,
                                                                                  parser.segment_name(left[p]))});
        else if (left[p] != right[p])
            result.differences.push_back({line, TYPE_MODIFIED, difference_message(u"Segment %1 modified: %2", line,
                                                                                   parser.segment_name(left[p]))});
    }
    result.changes_count = int(result.differences.size());
    result.identical = result.changes_count == 0;
    result.summary = result.identical ? u"Messages are identical"_s
                                      : u"Found %1 difference(s)"_s.arg(result.changes_count);
    result.line_diff = unified_diff(left_text, right_text, CONTEXT_LINES);
    return result;
}

void DiffEngine::compare_utf8(QByteArrayView left_text, QByteArrayView right_text, const ComparisonStream& stream,
                              LineEnds ends) const
{
    // Each text is split once, the two at the same time when they are large; its segment lines are read
    // from its lines as they are needed, never listed.
    const auto compare_lines = [&](const auto& left_lines, const auto& right_lines) {
        using LineList = std::decay_t<decltype(left_lines)>;
        using Segments = SegmentLines<LineList>;
        int changes_count = 0;
        // The records of the positions come first, the line comparison after them: the records are written
        // while the lines are matched, the two at the same time when the texts are large.
        const auto position_records = [&] {
            // The count comes first in the record: the positions where both have a segment are compared once,
            // and those that differ are marked, a bit each, for the records, with the place of the left's
            // segment of every 64th position to read the marked ones again from; the longer side's
            // remaining segments are counted, and read again for theirs.
            const Segments left_start(left_lines);
            Segments left = left_start;
            Segments right(right_lines);
            Buffer<quint64> modified;
            Buffer<size_t> places;
            size_t modified_count = 0;
            size_t common = 0;
            QByteArrayView left_segment;
            QByteArrayView right_segment;
            size_t left_place = left.place();
            bool has_left = left.next(left_segment);
            bool has_right = right.next(right_segment);
            for (; has_left && has_right; ++common) {
                if (common % 64 == 0) {
                    modified.push_back(0);
                    places.push_back(left_place);
                }
                if (left_segment != right_segment) {
                    modified.back() |= quint64(1) << (common % 64);
                    ++modified_count;
                }
                left_place = left.place();
                has_left = left.next(left_segment);
                has_right = right.next(right_segment);
            }
            const bool left_longer = has_left;
            const QByteArrayView first_rest = left_longer ? left_segment : right_segment;
            size_t positions = common;
            if (has_left || has_right) {
                Segments counted = left_longer ? left : right;
                QByteArrayView segment;
                for (++positions; counted.next(segment);)
                    ++positions;
            }

            changes_count = int(modified_count + (positions - common));
            stream.counts(changes_count == 0, changes_count);
            const auto name_of = [this](QByteArrayView line) {
                // Decoded as the text reader decodes: a byte-order mark stays U+FEFF.
                QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
                return parser.segment_name(QString(decoder.decode(line)));
            };
            for (size_t word = 0; word < modified.size(); ++word) {
                quint64 marked = modified[word];
                if (marked == 0)
                    continue;
                Segments again = left_start;
                if (word > 0)
                    again.resume(places[word]);
                QByteArrayView segment;
                for (size_t p = word * 64; marked != 0; ++p) {
                    again.next(segment);
                    const quint64 bit = quint64(1) << (p % 64);
                    if ((marked & bit) == 0)
                        continue;
                    marked &= ~bit;
                    const int line = int(p + 1);
                    stream.difference(
                        {line, TYPE_MODIFIED, difference_message(u"Segment %1 modified: %2", line, name_of(segment))});
                }
            }
            Buffer<quint64>().swap(modified);
            Buffer<size_t>().swap(places);
            Segments& rest = left_longer ? left : right;
            QByteArrayView segment = first_rest;
            for (size_t p = common; p < positions; ++p) {
                if (p > common)
                    rest.next(segment);
                const int line = int(p + 1);
                if (left_longer)
                    stream.difference(
                        {line, TYPE_REMOVED, difference_message(u"Segment %1 removed: %2", line, name_of(segment))});
                else
                    stream.difference(
                        {line, TYPE_ADDED, difference_message(u"Segment %1 added: %2", line, name_of(segment))});
            }
        };
        decltype(LineMatcher<LineList>(left_lines, right_lines).runs) runs;
        run_both(left_text.size() + right_text.size() >= PARALLEL_BYTES, position_records,
                 [&] { runs = std::move(LineMatcher<LineList>(left_lines, right_lines).runs); });
        unified_diff(left_lines, right_lines, runs, CONTEXT_LINES, [&stream](QLatin1StringView mark, QByteArrayView line) {
            stream.diff_line(QByteArrayView(mark.data(), mark.size()), line);
        });
        stream.summary(changes_count == 0 ? u"Messages are identical"_s
                                          : u"Found %1 difference(s)"_s.arg(changes_count));
    };
    if (ends == LineEnds::as_stored)
        with_lines<Ends::stored>(left_text, right_text, compare_lines);
    else
        with_lines(left_text, right_text, compare_lines);
}

std::pair<QString, QString> DiffEngine::get_visual_diff(const QString& left_text, const QString& right_text) const
{
    QString left_column;
    QString right_column;
    left_column.reserve(left_text.size() + right_text.size() / 8 + 16);
    right_column.reserve(right_text.size() + left_text.size() / 8 + 16);
    bool first = true;
    with_lines(QStringView(left_text), QStringView(right_text), [&](const auto& left_lines, const auto& right_lines) {
        walk(left_lines, right_lines, [&](Kind kind, QStringView line) {
            if (!first) {
                left_column += u'\n';
                right_column += u'\n';
            }
            first = false;
            switch (kind) {
            case Kind::common:
                left_column += line;
                right_column += line;
                break;
            case Kind::removed:
                left_column += u"< ";
                left_column += line;
                break;
            case Kind::added:
                right_column += u"> ";
                right_column += line;
                break;
            }
        });
    });
    return {left_column, right_column};
}

bool DiffEngine::write_visual_diff_utf8(QByteArrayView left_text, QByteArrayView right_text,
                                        const std::function<void(int column, QByteArrayView piece)>& write) const
{
    bool same = false;
    with_lines(left_text, right_text, [&](const auto& left_lines, const auto& right_lines) {
        same = same_segments(left_lines, right_lines);
        const auto runs = LineMatcher<std::decay_t<decltype(left_lines)>>(left_lines, right_lines).runs;
        write_columns(runs, left_lines, right_lines, write);
    });
    return same;
}

QString DiffEngine::get_side_by_side_html(const QString& left_text, const QString& right_text) const
{
    QString html;
    html.reserve(2 * (left_text.size() + right_text.size()) + 1024);
    write_side_by_side_html(left_text, right_text, [&html](QStringView piece) { html += piece; });
    return html;
}

void DiffEngine::write_side_by_side_html(const QString& left_text, const QString& right_text,
                                         const std::function<void(QStringView)>& write) const
{
    constexpr qsizetype PIECE = 1 << 16; // characters handed out at a time, give or take a row
    QString html = TABLE_START + HEADER_ROW;
    html.reserve(PIECE + 1024);
    with_lines(QStringView(left_text), QStringView(right_text), [&](const auto& left_lines, const auto& right_lines) {
        walk(left_lines, right_lines, [&](Kind kind, QStringView line) {
            html += u"<tr>";
            html += kind == Kind::removed ? REMOVED_CELL_START : CELL_START;
            if (kind != Kind::added)
                append_escaped(html, line);
            html += u"</td>";
            html += kind == Kind::added ? ADDED_CELL_START : CELL_START;
            if (kind != Kind::removed)
                append_escaped(html, line);
            html += u"</td></tr>";
            if (html.size() >= PIECE) {
                write(html);
                html.resize(0);
            }
        });
    });
    html += u"</table>";
    write(html);
}

bool DiffEngine::write_side_by_side_html_utf8(QByteArrayView left_text, QByteArrayView right_text,
                                              const std::function<void(QByteArrayView)>& write) const
{
    bool same = false;
    constexpr qsizetype PIECE = 1 << 16; // bytes handed out at a time, give or take a row
    const QByteArray removed_cell = REMOVED_CELL_START.toUtf8();
    const QByteArray added_cell = ADDED_CELL_START.toUtf8();
    const QByteArray cell = CELL_START.toUtf8();
    QByteArray html = (TABLE_START + HEADER_ROW).toUtf8();
    html.reserve(PIECE + 1024);
    with_lines(left_text, right_text, [&](const auto& left_lines, const auto& right_lines) {
        same = same_segments(left_lines, right_lines);
        walk(left_lines, right_lines, [&](Kind kind, QByteArrayView line) {
            html += "<tr>";
            html += kind == Kind::removed ? removed_cell : cell;
            if (kind != Kind::added)
                append_escaped(html, line);
            html += "</td>";
            html += kind == Kind::added ? added_cell : cell;
            if (kind != Kind::removed)
                append_escaped(html, line);
            html += "</td></tr>";
            if (html.size() >= PIECE) {
                write(html);
                html.resize(0);
            }
        });
    });
    html += "</table>";
    write(html);
    return same;
}
