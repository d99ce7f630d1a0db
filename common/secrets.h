#pragma once
// The programs' secrets (the link key, the HTTP key, the page-script key and the message
// store's password) are settings of their own file beside the executable, "keys.ini",
// section "keys", keys "link", "http", "page" and "store". They are never in the source, and
// their values are never logged or shown.
#include <optional>

#include "platform/ansi_codec.h"

namespace common {

enum class Secret { Link, Http, Page, Store };

// The secret's value, read from the file at each call by the ini rules (surrounding blanks
// and one pair of quotation marks removed). Nothing when the file, the key or the value is
// missing: the caller then keeps the feature that needs it off. The first time in a
// process that a secret is found missing, the error log gets one entry naming the setting
// (for example "keys.ini [keys] link missing"). Never throws.
std::optional<plat::AnsiString> ReadSecret(Secret secret);

// Tests of the secrets' users start as a fresh process would: no secret reported yet.
void ResetSecretReportsForTesting();

}  // namespace common
