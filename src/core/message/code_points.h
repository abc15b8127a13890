#pragma once

#include <QStringView>

// Lengths and cuts of text counted in code points (what a user sees as characters) rather than in UTF-16
// units. A surrogate pair is one code point and is never split; a surrogate without its other half counts
// as one code point of its own.

// Whether index falls between the two halves of a surrogate pair.
inline bool splits_surrogate_pair(QStringView text, qsizetype index)
{
    return index > 0 && index < text.size() && text[index].isLowSurrogate() && text[index - 1].isHighSurrogate();
}

// index, moved back to the start of the pair when it falls inside one.
inline qsizetype code_point_boundary(QStringView text, qsizetype index)
{
    return splits_surrogate_pair(text, index) ? index - 1 : index;
}

inline qsizetype code_point_count(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        count += !splits_surrogate_pair(text, i);
    return count;
}

// Length in UTF-16 units of the first `count` code points of text (all of it when it has fewer).
inline qsizetype code_point_prefix(QStringView text, qsizetype count)
{
    qsizetype i = 0;
    for (qsizetype n = 0; n < count && i < text.size(); ++n)
        i += text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
    return i;
}

// Length in UTF-16 units of the last `count` code points of text (all of it when it has fewer).
inline qsizetype code_point_suffix(QStringView text, qsizetype count)
{
    qsizetype start = text.size();
    for (qsizetype n = 0; n < count && start > 0; ++n)
        start = code_point_boundary(text, start - 1);
    return text.size() - start;
}
