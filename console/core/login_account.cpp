/*
 * Holds one process-wide account string behind a mutex; the setter moves a value in, and the
 * getter copies it out under the lock.
 */
#include "console/core/login_account.h"

#include <mutex>
#include <utility>

namespace console {
namespace {

std::mutex& AccountLock() {
    static std::mutex lock;
    return lock;
}

plat::AnsiString& Account() {
    static plat::AnsiString account;
    return account;
}

}  // namespace

plat::AnsiString LoginWbAcc() {
    std::lock_guard lock(AccountLock());
    return Account();
}

void SetLoginWbAcc(plat::AnsiString aAcc) {
    std::lock_guard lock(AccountLock());
    Account() = std::move(aAcc);
}

}  // namespace console
