#pragma once

#include <QHashFunctions>

#include <cstddef>

// Hashes Qt's keys (QString, QStringView, integers) by qHash, for std::unordered_map and std::unordered_set.
// A table that grows with the input is a standard one: QHash's insertion is declared noexcept, so memory that
// runs out while it grows ends the program, where the standard table throws std::bad_alloc and keeps what it
// held.
struct QtHash
{
    template <typename Key>
    std::size_t operator()(const Key& key) const
    {
        return std::size_t(qHash(key));
    }
};
