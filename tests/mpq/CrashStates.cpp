/*
 * Turns a recorded list of file operations into images that a power loss could leave, and hands
 * each to a visitor with a label and a kind. RecordingFile fills the log while the change runs;
 * ForEachCrashState later splits it at its flushes into epochs and keeps `durable`, the bytes with
 * all earlier epochs applied whole. For an epoch it visits, it builds images on top of `durable`,
 * first from subsets of the operations and then from writes applied in part, and only afterwards
 * folds the epoch into `durable`. Random picks use a fixed seed, so equal input gives equal states
 * in equal order.
 */
#include "CrashStates.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

namespace crash_states {

namespace {

constexpr std::uint64_t kDiskSector = 512;
// Both generators start from this value, the one in OperationSubsets afresh on each call, so two
// epochs of the same length get the same sample under the same bounds.
constexpr std::uint32_t kSeed = 20261222;

std::string IndexList(const std::vector<std::size_t>& indices) {
    std::ostringstream out;
    out << "{";
    for (std::size_t i = 0; i < indices.size(); ++i) {
        out << (i ? "," : "") << indices[i];
    }
    out << "}";
    return out.str();
}

// The bytes [from, to) of a write applied to the image.
void ApplyPart(std::string& image, const Operation& op, std::uint64_t from, std::uint64_t to) {
    // An empty range leaves the image alone, so a write of no bytes past the end doesn't grow it.
    // Any other range must lie within the write, because `from - op.offset` is used as an index
    // into its bytes.
    if (from >= to) {
        return;
    }
    if (image.size() < to) {
        image.resize(to, '\0'); // a hole where unwritten bytes lie reads as zeros
    }
    std::memcpy(image.data() + from, op.bytes.data() + (from - op.offset), to - from);
}

void GrowTo(std::string& image, std::uint64_t size) {
    if (image.size() < size) {
        image.resize(size, '\0');
    }
}

// Which of an epoch's `n` operations reached the disk: every subset when there are few. Past
// that (a group's many writes before its switch) 2^n images are more than a quick test can
// read, so: every prefix (each moment of the crash), each one alone, all but each one, and a
// fixed-seed sample of the rest.
std::vector<std::vector<bool>> OperationSubsets(std::size_t n, const Bounds& bounds) {
    std::vector<std::vector<bool>> subsets;
    if (n <= bounds.allOperationSubsetsUpTo) {
        // Bit i of the mask is operation i, so mask 0 applies nothing, and an empty epoch still
        // gives one subset. The limit must stay below 64 for the shift; at the default of 12 there
        // are at most 4096 subsets.
        for (std::uint64_t mask = 0; mask < (std::uint64_t(1) << n); ++mask) {
            std::vector<bool> applied(n);
            for (std::size_t i = 0; i < n; ++i) {
                applied[i] = (mask >> i) & 1;
            }
            subsets.push_back(std::move(applied));
        }
        return subsets;
    }
    // k runs up to n itself, to take in both nothing and everything applied. With n = 20 and the
    // default bounds there are 21 prefixes, 40 subsets from the next loop and 1024 samples, 1085
    // in all. Repeats are kept: the first operation alone is also the prefix of length one.
    for (std::size_t k = 0; k <= n; ++k) {
        std::vector<bool> prefix(n, false);
        std::fill(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(k), true);
        subsets.push_back(std::move(prefix));
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<bool> alone(n, false), without(n, true);
        alone[i] = true;
        without[i] = false;
        subsets.push_back(std::move(alone));
        subsets.push_back(std::move(without));
    }
    std::mt19937 random(kSeed);
    for (int s = 0; s < bounds.sampledOperationSubsets; ++s) {
        std::vector<bool> applied(n);
        for (std::size_t i = 0; i < n; ++i) {
            applied[i] = random() & 1;
        }
        subsets.push_back(std::move(applied));
    }
    return subsets;
}

// A write's sectors that reached the disk (never none or all: those are the write left out or
// made whole), and whether the file's size grew to its end all the same.
struct SectorSubset {
    std::vector<bool> sectors;
    bool grown = false;
};

std::vector<SectorSubset> SectorSubsets(std::size_t sectors, bool canGrow, const Bounds& bounds,
                                        std::mt19937& random) {
    std::vector<SectorSubset> subsets;
    // Growth counts as one more bit, above those of the sectors. Three sectors of a write that can
    // grow the file make 16 masks; the four with no sector or every sector are dropped, which
    // leaves 12.
    const std::size_t bits = sectors + (canGrow ? 1 : 0);
    // Looks at the sectors alone, so "no sector, but grown" is dropped too: ForEachCrashState
    // visits that state itself, as SizeOnly.
    auto trivial = [&](const std::vector<bool>& applied) {
        const auto count = std::count(applied.begin(), applied.end(), true);
        return count == 0 || static_cast<std::size_t>(count) == sectors;
    };
    if (bits <= bounds.allSectorSubsetsUpTo) {
        for (std::uint64_t mask = 0; mask < (std::uint64_t(1) << bits); ++mask) {
            SectorSubset subset{std::vector<bool>(sectors), canGrow && (mask >> sectors) & 1};
            for (std::size_t i = 0; i < sectors; ++i) {
                subset.sectors[i] = (mask >> i) & 1;
            }
            if (!trivial(subset.sectors)) {
                subsets.push_back(std::move(subset));
            }
        }
        return subsets;
    }
    // Trivial draws are thrown away and repeated, so this loop ends only for writes of two sectors
    // or more. A limit of at least 2 ensures that, since one sector and its growth make just two
    // bits. The same subset may be drawn twice.
    while (subsets.size() < static_cast<std::size_t>(bounds.sampledSectorSubsets)) {
        SectorSubset subset{std::vector<bool>(sectors), canGrow && (random() & 1)};
        for (std::size_t i = 0; i < sectors; ++i) {
            subset.sectors[i] = random() & 1;
        }
        if (!trivial(subset.sectors)) {
            subsets.push_back(std::move(subset));
        }
    }
    return subsets;
}

} // namespace

std::string Describe(const Operation& op) {
    switch (op.kind) {
    case Operation::Kind::Write:
        return "write " + std::to_string(op.bytes.size()) + " at " + std::to_string(op.offset);
    case Operation::Kind::Flush:
        return "flush";
    case Operation::Kind::Truncate:
        return "truncate to " + std::to_string(op.offset);
    }
    return "?";
}

std::string Describe(const std::vector<Operation>& ops) {
    std::ostringstream out;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        out << "  " << i << ": " << Describe(ops[i]) << "\n";
    }
    return out.str();
}

mpq::Status RecordingFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // Noted, with its own copy of the bytes, before the real write is tried, so a write that fails
    // is in the log as well.
    log_->push_back({Operation::Kind::Write, offset, std::string(bytes.begin(), bytes.end())});
    return real_->WriteAt(offset, bytes);
}

mpq::Status RecordingFile::Flush() {
    // Logged even when the real flush is left out, because ForEachCrashState finds the ends of its
    // epochs by these entries.
    log_->push_back({Operation::Kind::Flush, 0, {}});
    return flushes_ ? real_->Flush() : mpq::Ok();
}

mpq::Status RecordingFile::Truncate(std::uint64_t size) {
    log_->push_back({Operation::Kind::Truncate, size, {}});
    return real_->Truncate(size);
}

mpq::Status RecordingFile::SetModified(std::int64_t seconds, std::int64_t nanoseconds) {
    return real_->SetModified(seconds, nanoseconds); // a time is no byte of the file
}

std::unique_ptr<mpq::ArchiveFile> RecordingFile::CopyFile(int fd) {
    std::unique_ptr<mpq::ArchiveFile> copy = real_->CopyFile(fd);
    if (!compaction_) {
        return copy;
    }
    // The copy's operations get a log of their own, since their offsets are positions in another
    // file. The wrapper keeps a pointer into the CompactionLog, which must therefore outlive it.
    return std::make_unique<RecordingFile>(std::move(copy), &compaction_->copy, flushes_);
}

mpq::Status RecordingFile::Rename(const std::string& from, const std::string& to) {
    if (compaction_) {
        // The number of operations so far marks the moment: with 5 in the log, the rename came
        // after operations 0 to 4. It is set before the real rename, whatever that returns.
        compaction_->renamedAfter = compaction_->copy.size();
    }
    return real_->Rename(from, to);
}

mpq::Status RecordingFile::FlushFolder(const std::string& folder) {
    if (compaction_) {
        compaction_->folderFlushedAfter = compaction_->copy.size();
    }
    return flushes_ ? real_->FlushFolder(folder) : mpq::Ok();
}

void Apply(std::string& image, const Operation& op) {
    // A truncation to more than the present size lengthens the image with zeros. A flush matches
    // neither branch, as it changes no bytes.
    if (op.kind == Operation::Kind::Truncate) {
        image.resize(op.offset, '\0');
    } else if (op.kind == Operation::Kind::Write) {
        ApplyPart(image, op, op.offset, op.offset + op.bytes.size());
    }
}

std::string Replay(std::string image, const std::vector<Operation>& ops, std::size_t count) {
    for (std::size_t i = 0; i < count && i < ops.size(); ++i) {
        Apply(image, ops[i]);
    }
    return image;
}

const char* KindName(StateKind kind) {
    switch (kind) {
    case StateKind::Subset:
        return "flush points and subsets";
    case StateKind::Cut:
        return "writes cut at a sector";
    case StateKind::SectorSubset:
        return "sector subsets";
    case StateKind::SizeOnly:
        return "sizes without data";
    }
    return "?";
}

std::size_t Counts::Total() const {
    std::size_t total = 0;
    for (std::size_t count : byKind) {
        total += count;
    }
    return total;
}

Counts& Counts::operator+=(const Counts& other) {
    for (int k = 0; k < kStateKinds; ++k) {
        byKind[k] += other.byKind[k];
    }
    return *this;
}

std::string Counts::Describe() const {
    std::ostringstream out;
    for (int k = 0; k < kStateKinds; ++k) {
        out << (k ? ", " : "") << byKind[k] << " " << KindName(static_cast<StateKind>(k));
    }
    return out.str();
}

Counts ForEachCrashState(const std::string& old, const std::vector<Operation>& ops,
                         const Bounds& bounds, const StateVisitor& visit, std::size_t crashAfter) {
    Counts counts;
    // Clamped so that the last epoch, which ends at ops.size(), is never skipped below; the loop
    // is left only from there.
    crashAfter = std::min(crashAfter, ops.size());
    auto emit = [&](const std::string& image, const std::string& label, StateKind kind) {
        // Image and label may be temporaries of the caller, so a visitor that wants to keep them
        // must copy them.
        visit(image, label, kind);
        // The kind's number is the index, so a new StateKind needs kStateKinds raised too, or its
        // count would fall outside the array.
        ++counts.byKind[static_cast<int>(kind)];
    };
    std::mt19937 random(kSeed);
    std::string durable = old;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        // An epoch runs to the next flush or to the end of the log. Write, write, flush, write has
        // the epochs [0,2) and [3,4). A log that ends in a flush has an empty last epoch, whose
        // one state is the file with everything on the disk.
        while (end < ops.size() && ops[end].kind != Operation::Kind::Flush) {
            ++end;
        }
        // The flush at `end` was already made when the crash came, so this epoch is whole on the
        // disk. In the log above, a crash after 3 operations skips [0,2), while one after 2 visits
        // it, its flush not yet made.
        if (end < crashAfter) {
            // Every crash in this epoch came before the moment asked for.
            for (std::size_t i = start; i < end; ++i) {
                Apply(durable, ops[i]);
            }
            start = end + 1;
            continue;
        }
        const std::size_t n = end - start;
        const std::string epoch = "ops [0," + std::to_string(start) + ") on disk; of [" +
                                  std::to_string(start) + "," + std::to_string(end) + ") ";
        // The epoch's operations as `applied` says, with the one at `odd` applied its own way.
        auto build = [&](const std::vector<bool>& applied, std::size_t odd,
                         const std::function<void(std::string&, const Operation&)>& oddWay) {
            std::string image = durable;
            for (std::size_t i = 0; i < n; ++i) {
                const Operation& op = ops[start + i];
                // Tested before `applied`, so the odd operation's own flag has no effect. It takes
                // its turn in the order, so later operations that overlap it still land on top.
                if (i == odd) {
                    oddWay(image, op);
                } else if (applied[i]) {
                    Apply(image, op);
                }
            }
            return image;
        };
        auto appliedList = [&](const std::vector<bool>& applied, std::size_t skip) {
            std::vector<std::size_t> indices;
            for (std::size_t i = 0; i < n; ++i) {
                if (applied[i] && i != skip) {
                    indices.push_back(start + i);
                }
            }
            return IndexList(indices);
        };
        const auto none = [](std::string&, const Operation&) {};
        for (const std::vector<bool>& applied : OperationSubsets(n, bounds)) {
            // Neither SIZE_MAX nor n is the index of an operation here, so none is treated as odd
            // and none is left out of the label.
            emit(build(applied, SIZE_MAX, none), epoch + "applied " + appliedList(applied, n),
                 StateKind::Subset);
        }
        // A write gone to the disk in part: with the epoch's writes before it, with all its
        // others, and with none of them.
        std::vector<bool> extending(n, false);
        for (std::size_t w = 0; w < n; ++w) {
            const Operation& op = ops[start + w];
            if (op.kind != Operation::Kind::Write) {
                continue;
            }
            const std::uint64_t first = op.offset, last = op.offset + op.bytes.size();
            // Measured against the file as the last flush left it, not the image being built. An
            // earlier write of this epoch may have reached further already, and growing to `last`
            // then does nothing.
            extending[w] = last > durable.size();
            std::vector<bool> before(n, false), others(n, true), nothing(n, false);
            std::fill(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(w), true);
            // For the epoch's first operation `before` and `nothing` are equal, so its images come
            // twice: the counts are of visits, not of distinct images. `others` has w set as well,
            // which build and appliedList pass over.
            const std::vector<bool>* contexts[] = {&before, &others, &nothing};
            const std::string what =
                "; op " + std::to_string(start + w) + " (" + Describe(op) + ")";
            // Edges are the write's two ends and the sector boundaries strictly between them. A
            // write of 1200 bytes at 300 has the edges 300, 512, 1024 and 1500, so three sectors,
            // the first and last of them partial.
            std::vector<std::uint64_t> edges{first};
            for (std::uint64_t b = (first / kDiskSector + 1) * kDiskSector; b < last;
                 b += kDiskSector) {
                edges.push_back(b);
            }
            edges.push_back(last);
            const std::size_t sectors = edges.size() - 1;
            // Inner edges only: a write within one sector has none and is never torn. Cutting at
            // each boundary here covers them all even where the sector subsets are merely sampled.
            for (std::size_t s = 1; s < sectors; ++s) {
                const std::uint64_t b = edges[s];
                for (const std::vector<bool>* context : contexts) {
                    const std::string tear = what + " torn at " + std::to_string(b);
                    const std::string head = epoch + "applied " + appliedList(*context, w) + tear;
                    emit(build(*context, w,
                               [&](std::string& image, const Operation& o) {
                                   ApplyPart(image, o, first, b);
                               }),
                         head + ", front only", StateKind::Cut);
                    emit(build(*context, w,
                               [&](std::string& image, const Operation& o) {
                                   // If the image ends before `b`, the gap up to it is filled with
                                   // zeros.
                                   ApplyPart(image, o, b, last);
                               }),
                         head + ", back only", StateKind::Cut);
                }
            }
            // The generator runs on from write to write, so a sample depends on those drawn before
            // it as well as on the seed.
            for (const SectorSubset& subset :
                 SectorSubsets(sectors, extending[w], bounds, random)) {
                std::string which;
                for (std::size_t s = 0; s < sectors; ++s) {
                    which += subset.sectors[s] ? '1' : '0';
                }
                auto part = [&](std::string& image, const Operation& o) {
                    for (std::size_t s = 0; s < sectors; ++s) {
                        if (subset.sectors[s]) {
                            ApplyPart(image, o, edges[s], edges[s + 1]);
                        }
                    }
                    // Without growth, the write extends the image only to the end of its highest
                    // sector applied. In the example above, on a file of 300 bytes, sector 0 alone
                    // leaves 512 bytes, or 1500 with growth.
                    if (subset.grown) {
                        GrowTo(image, last);
                    }
                };
                for (const std::vector<bool>* context : contexts) {
                    emit(build(*context, w, part),
                         epoch + "applied " + appliedList(*context, w) + what + " sectors " +
                             which + (subset.grown ? ", size grown" : ""),
                         StateKind::SectorSubset);
                }
            }
            if (extending[w]) {
                auto grown = [&](std::string& image, const Operation&) { GrowTo(image, last); };
                for (const std::vector<bool>* context : contexts) {
                    emit(build(*context, w, grown),
                         epoch + "applied " + appliedList(*context, w) + what +
                             " grew the file, its bytes zeros",
                         StateKind::SizeOnly);
                }
            }
        }
        // Every write past the end grew the file without its bytes, with the other operations
        // on the disk or none of them.
        if (std::count(extending.begin(), extending.end(), true) > 1) {
            for (const bool othersApplied : {true, false}) {
                std::string image = durable;
                for (std::size_t i = 0; i < n; ++i) {
                    const Operation& op = ops[start + i];
                    if (extending[i]) {
                        GrowTo(image, op.offset + op.bytes.size());
                    } else if (othersApplied) {
                        Apply(image, op);
                    }
                }
                emit(image,
                     epoch + "every write past the end grew the file, its bytes zeros; the " +
                         (othersApplied ? "others applied" : "others not"),
                     StateKind::SizeOnly);
            }
        }
        // Done last, because the images above all start from the disk as it was before this epoch.
        // The next epoch begins after the flush, when these operations are on the disk whole.
        for (std::size_t i = start; i < end; ++i) {
            Apply(durable, ops[i]);
        }
        if (end == ops.size()) {
            break;
        }
        start = end + 1;
    }
    return counts;
}

} // namespace crash_states
