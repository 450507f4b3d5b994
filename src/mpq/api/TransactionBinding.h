#pragma once
// How a transaction reaches the library's calls. The archive operations open the archive by its
// path for every call; a command that wants them to be one change binds its transaction for the
// time they run: while the binding lives, each open of the transaction's path by the binding's
// thread joins the transaction instead of opening the file again, and its changes go into it.
// Nothing is written until the transaction's owner commits it.
#include "mpq/api/Transaction.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sfmpq {

class TransactionBinding {
  public:
    explicit TransactionBinding(mpq::Transaction& transaction);
    ~TransactionBinding();
    TransactionBinding(const TransactionBinding&) = delete;
    TransactionBinding& operator=(const TransactionBinding&) = delete;

  private:
    std::uint64_t id_;
};

// A run of archive operations on one archive that stand or fall together. Inside a binding of
// the same path it joins that transaction, whose owner then decides; otherwise it begins a
// transaction of its own and binds it until End.
class TransactionScope {
  public:
    explicit TransactionScope(const std::string& archivePath);
    // Gives up what End did not take.
    ~TransactionScope();
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

    // False when the archive could not be opened for it; MpqGetLastFailure says why.
    bool Began() const { return transaction_ != nullptr; }
    // The transaction the scope's operations go into; null when it did not begin.
    mpq::Transaction* Get() const { return transaction_; }
    // With `commit` and no failed change, its own transaction is written, and a joined one is left
    // to its owner; otherwise either is given up. True when the changes stand (or may still).
    bool End(bool commit);

  private:
    std::optional<mpq::Transaction> own_;
    std::optional<TransactionBinding> binding_;
    mpq::Transaction* transaction_ = nullptr;
};

} // namespace sfmpq
