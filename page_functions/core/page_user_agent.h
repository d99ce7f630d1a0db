#pragma once
// The user agent both programs' web views send: the billing server's pages recognise the
// programs by it.
namespace page_functions {

inline constexpr char kPageUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/31.0.1650.63 Safari/537.36 Tamsel.Wke 1.0";

}  // namespace page_functions
