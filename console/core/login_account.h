#pragma once
// LoginWbAcc: the account the page reported at login (ANSI), empty until the first report.
// Written on the UI thread, read on the command server's request threads: a reader sees the
// old or the new account, never a torn one.
#include "platform/ansi_codec.h"

namespace console {

plat::AnsiString LoginWbAcc();
void SetLoginWbAcc(plat::AnsiString aAcc);

}  // namespace console
