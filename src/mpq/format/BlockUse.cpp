#include "mpq/format/BlockUse.h"

#include <algorithm>

namespace mpq {

BlockUse::BlockUse(const std::vector<HashEntry>& hash, const std::vector<BlockEntry>& blocks)
    : dense_(blocks.size(), 0) {
    for (const HashEntry& entry : hash) {
        if (entry.InUse()) {
            Count(entry.Block(), 1);
        }
    }
    for (std::uint32_t i = 0; i < blocks.size(); ++i) {
        if (dense_[i] == 0 && blocks[i] == BlockEntry{}) {
            maybeFree_.push(i);
        }
    }
}

std::size_t BlockUse::References(std::uint32_t index) const {
    if (index < dense_.size()) {
        return dense_[index];
    }
    auto found = past_.find(index);
    return found == past_.end() ? 0 : found->second;
}

void BlockUse::Count(std::uint32_t index, int change) {
    if (index < dense_.size()) {
        dense_[index] = static_cast<std::uint32_t>(static_cast<int>(dense_[index]) + change);
        if (dense_[index] == 0) {
            maybeFree_.push(index);
        }
        return;
    }
    std::uint32_t& count = past_[index];
    count = static_cast<std::uint32_t>(static_cast<int>(count) + change);
    if (count == 0) {
        past_.erase(index);
    }
}

void BlockUse::Replaced(const HashEntry& before, const HashEntry& now) {
    if (before.InUse()) {
        Count(before.Block(), -1);
    }
    if (now.InUse()) {
        Count(now.Block(), 1);
    }
}

void BlockUse::Cleared(std::uint32_t index) {
    if (References(index) == 0) {
        maybeFree_.push(index);
    }
}

std::uint32_t BlockUse::Take(std::vector<BlockEntry>& blocks) {
    while (!maybeFree_.empty()) {
        const std::uint32_t index = maybeFree_.top();
        maybeFree_.pop();
        if (index < blocks.size() && References(index) == 0 && blocks[index] == BlockEntry{}) {
            return index;
        }
    }
    auto index = static_cast<std::uint32_t>(blocks.size());
    while (References(index) > 0) {
        ++index;
    }
    // The entries between stay empty: a hash entry that names one still finds no file. The
    // table grows by an eighth at a time, not twofold: most changes add a file or two, and a
    // batch of thousands still copies the table only a few dozen times.
    if (blocks.capacity() <= index) {
        blocks.reserve(std::size_t(index) + std::max<std::size_t>(16, blocks.size() / 8));
    }
    blocks.resize(std::size_t(index) + 1);
    Extend(blocks.size());
    return index;
}

void BlockUse::Extend(std::size_t size) {
    if (size <= dense_.size()) {
        return;
    }
    const auto from = static_cast<std::uint32_t>(dense_.size());
    dense_.resize(size, 0);
    for (auto it = past_.lower_bound(from); it != past_.end() && it->first < size;) {
        dense_[it->first] = it->second;
        it = past_.erase(it);
    }
}

} // namespace mpq
