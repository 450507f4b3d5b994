// mpq::Transaction: a commit writes every change at once; an abort, a destruction without a
// commit, a failed change or a cancellation leaves the file byte for byte as it was; progress
// counts toward the whole it was told; every failure carries its kind.
#include "mpq/MpqTestSupport.h"

#include "mpq/api/SFmpqapi.h"
#include "mpq/api/Transaction.h"
#include "mpq/api/TransactionBinding.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using mpq_testing::StampOf;
using mpq_testing::Untouched;
using testing_support::StormFile;
using testing_support::StormReader;
using testing_support::TempFolder;
using namespace testing_support; // the kStorm* flags

// The span points into the string and copies nothing. A temporary passed here, such as
// BytesOf("abc"), lives only to the end of its full expression, so its bytes are gone by the time
// a later Commit runs.
std::span<const std::uint8_t> BytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each test gets its own folder, archive and stamp, since gtest builds a new fixture object per
// test. No test sees another's changes.
class TransactionTest : public ::testing::Test {
  protected:
    // The order matters: create the archive, set its time back, then take the stamp. A stamp taken
    // any earlier would hold the wrong time, and every Untouched check would fail. A failed ASSERT
    // here keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(
            StormCreate(archive, {{"plain.txt", MakeBytes(9000, 1), 0, 0},
                                  {"zlib.txt", MakeBytes(20000, 2), kStormCompress, kStormZlib}}),
            "");
        // An old time, so that a rewrite within the same clock tick can't hide.
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), times, 0), 0);
        stamp = StampOf(archive);
    }

    // EXPECT is used because gtest's ASSERT macros return void and can't stand in a function that
    // returns a value. The error text is read only when the check fails.
    mpq::Transaction Begin(mpq::TransactionOptions options = {}) {
        auto begun = mpq::Transaction::Begin(archive, std::move(options));
        EXPECT_TRUE(begun.ok()) << begun.error().message;
        return std::move(*begun);
    }

    // Members are built in this order and destroyed in reverse. The archive's path is made from
    // the folder, so the folder must come first.
    TempFolder folder;
    fs::path archive = folder / "map.w3x";
    mpq_testing::FileStamp stamp;
};

TEST_F(TransactionTest, CommitWritesEveryChangeAtOnce) {
    const std::string disk = MakeBytes(30000, 7);
    WriteWholeFile(folder / "disk.bin", disk);
    mpq::Transaction transaction = Begin();
    mpq::StorageOptions zlib;
    zlib.compression = 0x02;
    ASSERT_TRUE(transaction.AddFile(folder / "disk.bin", "from disk.bin", zlib).ok());
    ASSERT_TRUE(transaction.AddBytes(BytesOf("abc"), "bytes.txt", {}).ok());
    ASSERT_TRUE(transaction.Rename("plain.txt", "renamed.txt").ok());
    ASSERT_TRUE(transaction.Delete("zlib.txt").ok());
    // The queries see the draft; other readers see the old archive until the commit.
    EXPECT_TRUE(transaction.Contains("renamed.txt"));
    // Only the draft has lost this name; the reader below still finds it on disk.
    EXPECT_FALSE(transaction.Contains("zlib.txt"));
    {
        // The inner block ends this reader before Commit runs, so the old archive isn't still open
        // through it when the new one is written.
        StormReader before(archive);
        EXPECT_TRUE(before.has("plain.txt") && before.has("zlib.txt"));
        EXPECT_FALSE(before.has("bytes.txt") || before.has("renamed.txt"));
    }

    ASSERT_TRUE(transaction.Commit().ok());
    EXPECT_FALSE(transaction.Active());
    StormReader reader(archive);
    EXPECT_EQ(reader.read("from disk.bin"), disk);
    EXPECT_EQ(reader.read("bytes.txt"), "abc");
    // The fixture made plain.txt with the same two arguments, so equal bytes show that the rename
    // kept the content. A change to the size or seed in SetUp must be made here too.
    EXPECT_EQ(reader.read("renamed.txt"), MakeBytes(9000, 1));
    EXPECT_FALSE(reader.has("plain.txt"));
    EXPECT_FALSE(reader.has("zlib.txt"));
}

// Every way a transaction ends without its commit leaves the file as it was: bytes, time, inode.
TEST_F(TransactionTest, EveryEndButACommitLeavesTheFileAsItWas) {
    // Each row ends a transaction that already holds changes. The destruction row moves it into a
    // local that dies with the lambda, so the loop is left with a moved-from object, which must
    // still answer Active() and refuse an add. An ASSERT inside a lambda leaves only that lambda;
    // the loop's own checks still run.
    const std::vector<std::pair<const char*, std::function<void(mpq::Transaction&)>>> endings = {
        {"abort", [](mpq::Transaction& t) { t.Abort(); }},
        {"destruction", [](mpq::Transaction& t) { mpq::Transaction gone = std::move(t); }},
        {"a failed change, then the commit",
         [](mpq::Transaction& t) {
             // A failed change sticks: the add and delete made before it were accepted, yet Commit
             // refuses them all and returns this rename's NotFound.
             EXPECT_FALSE(t.Rename("no such file", "x").ok());
             const mpq::Status committed = t.Commit();
             ASSERT_FALSE(committed.ok());
             EXPECT_EQ(committed.error().code, mpq::ErrorCode::NotFound)
                 << "the commit gives the first failure: " << committed.error().message;
         }},
        {"a reason of the caller's, then the commit",
         [](mpq::Transaction& t) {
             t.MarkFailed(mpq::Fail("given up"));
             const mpq::Status committed = t.Commit();
             ASSERT_FALSE(committed.ok());
             EXPECT_EQ(committed.error().message, "given up");
         }},
    };
    for (const auto& [label, end] : endings) {
        // The transaction of the round before is destroyed at the end of its loop body, which
        // frees the archive for this Begin.
        mpq::Transaction transaction = Begin();
        ASSERT_TRUE(transaction.AddBytes(BytesOf(MakeBytes(50000, 3)), "new.bin", {}).ok());
        ASSERT_TRUE(transaction.Delete("plain.txt").ok());
        end(transaction);
        // The rows share one archive and one stamp, so a row that wrote to the file would make the
        // later rows fail as well. Look at the first label that fails.
        EXPECT_TRUE(Untouched(archive, stamp)) << label;
        EXPECT_FALSE(transaction.Active()) << label;
        EXPECT_FALSE(transaction.AddBytes(BytesOf("x"), "late.txt", {}).ok()) << label;
    }
}

// A large add cancelled from the progress callback halfway stops between two sectors; the add,
// the changes before it and the commit all go, and the file is as it was.
TEST_F(TransactionTest, CancelledMidAddLeavesTheFileAsItWas) {
    const std::string large = MakeBytes(8u << 20, 5, false);
    WriteWholeFile(folder / "large.bin", large);
    mpq::TransactionOptions options;
    // The rename counts as a file too, so one rename and one add make two. Only the add brings
    // bytes.
    options.totalFiles = 2;
    options.totalBytes = large.size();
    std::uint64_t seen = 0;
    // The callback holds references to locals, which are declared before the transaction and so
    // outlive it. Begin gets a copy of the options, so cancelling through this local one works
    // only because copies of a token share their state.
    options.progress = [&](const mpq::Progress& progress) {
        seen = progress.bytesDone;
        // Reports come in steps and may jump past the exact half, 4194304 of 8388608 bytes, hence
        // >= and not ==. Cancel may be called more than once.
        if (progress.bytesDone >= large.size() / 2) {
            options.cancel.Cancel();
        }
    };
    mpq::CancelToken cancel = options.cancel;
    mpq::Transaction transaction = Begin(options);
    ASSERT_TRUE(transaction.Rename("plain.txt", "renamed.txt").ok());
    const mpq::Status added = transaction.AddFile(folder / "large.bin", "large.bin", {});
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().code, mpq::ErrorCode::Cancelled) << added.error().message;
    EXPECT_TRUE(cancel.Cancelled());
    // The last report seen must fall short of the full size; reaching it would mean that the
    // cancel was noticed only after all the data had gone in.
    EXPECT_LT(seen, large.size()) << "the add ran to its end before it stopped";
    const mpq::Status committed = transaction.Commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error().code, mpq::ErrorCode::Cancelled);
    EXPECT_TRUE(Untouched(archive, stamp));
}

// Cancelled between files: the next change and the commit are refused.
TEST_F(TransactionTest, CancelledBetweenFilesRefusesTheRest) {
    mpq::TransactionOptions options;
    mpq::CancelToken cancel = options.cancel;
    mpq::Transaction transaction = Begin(options);
    ASSERT_TRUE(transaction.Delete("plain.txt").ok());
    cancel.Cancel();
    // The name exists, so the cancelled token is the only reason for this delete to fail. The
    // delete before it had succeeded and is dropped with the rest.
    const mpq::Status refused = transaction.Delete("zlib.txt");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, mpq::ErrorCode::Cancelled);
    EXPECT_EQ(transaction.Commit().error().code, mpq::ErrorCode::Cancelled);
    EXPECT_TRUE(Untouched(archive, stamp));
}

TEST_F(TransactionTest, ProgressCountsTowardTheWholeAndEndsAtIt) {
    const std::string first = MakeBytes(100000, 8), second = MakeBytes(3000, 9);
    WriteWholeFile(folder / "first.bin", first);
    mpq::TransactionOptions options;
    options.totalFiles = 3;
    // 100000 + 3000 = 103000 bytes over three changes. The rename adds one to the files done and
    // nothing to the bytes.
    options.totalBytes = first.size() + second.size();
    std::vector<mpq::Progress> reports;
    options.progress = [&](const mpq::Progress& progress) { reports.push_back(progress); };
    mpq::Transaction transaction = Begin(options);
    ASSERT_TRUE(transaction.AddFile(folder / "first.bin", "first.bin", {}).ok());
    ASSERT_TRUE(transaction.AddBytes(BytesOf(second), "second.bin", {}).ok());
    ASSERT_TRUE(transaction.Rename("plain.txt", "renamed.txt").ok());
    ASSERT_TRUE(transaction.Commit().ok());

    // One report for each change would give just three, so a fourth has to come from inside an
    // add. The ASSERT also makes sure that reports.back() below has an element to return.
    ASSERT_GT(reports.size(), 3u) << "no reports between the sectors of the first add";
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const mpq::Progress& report = reports[i];
        EXPECT_EQ(report.bytesTotal, options.totalBytes);
        EXPECT_EQ(report.filesTotal, 3u);
        EXPECT_LE(report.bytesDone, report.bytesTotal);
        // The first report has no predecessor, and i - 1 would wrap around at zero. Equal
        // neighbours are allowed, since a step may move only one of the two counts.
        if (i > 0) {
            EXPECT_GE(report.bytesDone, reports[i - 1].bytesDone);
            EXPECT_GE(report.filesDone, reports[i - 1].filesDone);
        }
    }
    EXPECT_EQ(reports.back().bytesDone, options.totalBytes);
    EXPECT_EQ(reports.back().filesDone, 3u);
}

// Each refusal carries its kind, and leaves the file as it was.
TEST_F(TransactionTest, FailuresCarryTheirKind) {
    WriteWholeFile(folder / "notes.txt", "not an archive");
    struct Case {
        const char* label;
        std::function<mpq::Status(mpq::Transaction&)> change;
        mpq::ErrorCode code;
    };
    mpq::StorageOptions replace;
    replace.replace = true;
    // The first row differs from the stored zlib.txt only in case, so it also shows that names are
    // matched without regard to case. NotFound covers both a missing source on disk and a missing
    // name in the archive.
    const std::vector<Case> cases = {
        {"add onto an existing name",
         [](auto& t) { return t.AddBytes(BytesOf("x"), "ZLIB.TXT", {}); },
         mpq::ErrorCode::AlreadyExists},
        {"add from a missing disk file",
         [&](auto& t) { return t.AddFile(folder / "absent", "new.txt", {}); },
         mpq::ErrorCode::NotFound},
        {"rename of a missing name", [](auto& t) { return t.Rename("absent", "new.txt"); },
         mpq::ErrorCode::NotFound},
        {"rename onto an existing name", [](auto& t) { return t.Rename("plain.txt", "zlib.txt"); },
         mpq::ErrorCode::AlreadyExists},
        {"delete of a missing name", [](auto& t) { return t.Delete("absent"); },
         mpq::ErrorCode::NotFound},
    };
    for (const auto& [label, change, code] : cases) {
        // Each row needs a new transaction: the first failure sticks, so in a shared one the later
        // rows would not be judged on their own change.
        mpq::Transaction transaction = Begin();
        const mpq::Status status = change(transaction);
        ASSERT_FALSE(status.ok()) << label;
        EXPECT_EQ(status.error().code, code) << label << ": " << status.error().message;
    }
    EXPECT_TRUE(Untouched(archive, stamp));

    const std::vector<std::pair<fs::path, mpq::ErrorCode>> opens = {
        {folder / "absent.w3x", mpq::ErrorCode::NotFound},
        {folder / "notes.txt", mpq::ErrorCode::NotAnArchive},
    };
    for (const auto& [path, code] : opens) {
        auto begun = mpq::Transaction::Begin(path);
        ASSERT_FALSE(begun.ok()) << path;
        EXPECT_EQ(begun.error().code, code) << path << ": " << begun.error().message;
    }
    // This transaction keeps the archive locked while it lives, so it has to come after the loops
    // above, whose Begin calls need the lock. The second Begin gives up after its 20 ms wait and
    // returns Busy.
    mpq::Transaction holder = Begin();
    mpq::TransactionOptions quick;
    quick.lockWait = std::chrono::milliseconds(20);
    auto second = mpq::Transaction::Begin(archive, quick);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, mpq::ErrorCode::Busy) << second.error().message;
}

// The library's calls on a handle of their own: each change is written when its call returns,
// and the handle holds the archive's lock from its open to its close.
TEST_F(TransactionTest, AHandleWritesEachChangeAndHoldsTheLockUntilItsClose) {
    const sfmpq::MpqHandle handle =
        sfmpq::MpqOpenArchiveForUpdate(archive.c_str(), sfmpq::kOpenExisting, 0);
    // Zero means failure for the handle and for the calls below, the reverse of a process exit
    // code.
    ASSERT_NE(handle, 0u) << sfmpq::MpqGetLastFailure();
    ASSERT_NE(sfmpq::MpqRenameFile(handle, "plain.txt", "first.txt"), 0);
    EXPECT_TRUE(StormReader(archive).has("first.txt")) << "the change waited for the close";
    // Unlike a Transaction, a handle isn't spoilt by a failed call: the next rename goes through.
    // It starts from first.txt, the name that the first rename already wrote.
    EXPECT_EQ(sfmpq::MpqRenameFile(handle, "absent", "x"), 0);
    ASSERT_NE(sfmpq::MpqRenameFile(handle, "first.txt", "second.txt"), 0)
        << "a failed call spoilt the handle: " << sfmpq::MpqGetLastFailure();
    mpq::TransactionOptions quick;
    quick.lockWait = std::chrono::milliseconds(20);
    auto meanwhile = mpq::Transaction::Begin(archive, quick);
    ASSERT_FALSE(meanwhile.ok()) << "the handle let go of the lock before its close";
    EXPECT_EQ(meanwhile.error().code, mpq::ErrorCode::Busy);
    sfmpq::MpqCloseUpdatedArchive(handle, 0);
    // The same short wait that ended in Busy now succeeds, so the close released the lock. The
    // temporary result is destroyed at the end of the statement and frees the archive again.
    EXPECT_TRUE(mpq::Transaction::Begin(archive, quick).ok());
    EXPECT_TRUE(StormReader(archive).has("second.txt"));
}

// Inside a binding, the calls' opens of the bound path join the transaction: nothing is written
// until its owner commits, and an abort leaves the file as it was.
TEST_F(TransactionTest, BoundCallsGoIntoTheTransaction) {
    // The abort round must come first: it leaves plain.txt and the stamp as they were for the
    // second round. After a commit there would be no plain.txt to delete, and the stamp would no
    // longer match.
    for (const bool commit : {false, true}) {
        mpq::Transaction transaction = Begin();
        {
            // The binding lives only for this block, so it's gone before the owner aborts or
            // commits.
            const sfmpq::TransactionBinding binding(transaction);
            const sfmpq::MpqHandle handle =
                sfmpq::MpqOpenArchiveForUpdate(archive.c_str(), sfmpq::kOpenExisting, 0);
            ASSERT_NE(handle, 0u) << sfmpq::MpqGetLastFailure();
            ASSERT_NE(sfmpq::MpqDeleteFile(handle, "plain.txt"), 0);
            sfmpq::MpqCloseUpdatedArchive(handle, 0);
        }
        // Closing the handle neither wrote the delete nor ended the transaction: the draft has
        // lost the name while the file on disk still has it.
        EXPECT_FALSE(transaction.Contains("plain.txt"));
        EXPECT_TRUE(StormReader(archive).has("plain.txt"));
        if (!commit) {
            transaction.Abort();
            EXPECT_TRUE(Untouched(archive, stamp));
            continue;
        }
        ASSERT_TRUE(transaction.Commit().ok());
        EXPECT_FALSE(StormReader(archive).has("plain.txt"));
    }
}

} // namespace
