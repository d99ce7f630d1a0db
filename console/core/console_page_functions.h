#pragma once
// The console's own native page functions (beside the settings and window functions both
// programs share), without the binding: the window code binds each
// under its script name with its declared argument count, reads the arguments the page passes
// (as UTF-16 text) and hands the ScriptValue back to the page.
//
// UI thread, inside the page's script call. Each call opens, reads or writes, and closes what
// it uses; nothing is kept between calls. No function throws: a failure gives the value named
// below, never an error in the page.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "page_functions/core/script_value.h"
#include "page_functions/core/settings_page_functions.h"

namespace console {

class ReportPrinting;

using page_functions::ScriptValue;

// The console's own settings file beside the program, which its pages read and write.
inline constexpr char kDovadIni[] = "dovad.ini";

// JsJiamiStr (1 declared argument: 0 the text). The text's ANSI bytes, zero-filled to whole
// 16-byte blocks, AES-128 enciphered with the page-script key and written as upper-case
// hexadecimal (32 digits a block); "" gives "". Without the page-script key (keys.ini) the
// result is "" and nothing is enciphered.
ScriptValue JsJiamiStr(std::u16string_view aText);

// JsJiemiStr (1: 0 the hexadecimal text). Digits of either case, read up to the first other
// character, deciphered with the page-script key; the result keeps the zero characters that
// filled the last block (the page sees the text up to them). "" for "", for digits that make
// no whole number of 16-byte blocks, and without the page-script key.
ScriptValue JsJiemiStr(std::u16string_view aHex);

// JsReadIni (2: 0 section, 1 key) and JsWriteIni (3: 0 section, 1 key, 2 value) on
// "dovad.ini", as the shared settings functions do on "SetConfig.ini".
ScriptValue JsReadIni(std::u16string_view aSection, std::u16string_view aKey);
ScriptValue JsWriteIni(std::u16string_view aSection, std::u16string_view aKey,
                       std::u16string_view aValue);

// JsGetFileBase64 (1: 0 the file path): FileToBase64 of the path converted to ANSI.
ScriptValue JsGetFileBase64(std::u16string_view aFilePath);

// JsGetPrintNames (0): the printers as [{"name":...},...] in compact escaped JSON, in the
// print service's order, the names with no ANSI conversion; [] without printers or service.
ScriptValue JsGetPrintNames();

// JsPrintReport (3: 0 the JSON text, 1 the kind, 2 the printer name). The text passes through
// the system code page and is parsed (no document when it does not parse), the printer name
// is converted to it; then the sales receipt (kind 0) or the shift handover (1) is printed,
// with the designer off. Undefined always, once the printing has returned.
ScriptValue JsPrintReport(ReportPrinting& aPrinting, std::u16string_view aJson, int32_t aLx,
                          std::u16string_view aPrintName);

// Starts the handler of a web address; what it returns is not looked at.
using UrlOpener = std::function<void(const std::string& utf8Address)>;

// JsOpenWebBrowser (3 declared: only 0, the address, is read, with no ANSI conversion). An
// address beginning "http://" or "https://" (scheme in any case) goes to open, which by
// default is the desktop's handler (no shell); any other text opens nothing. Undefined always.
ScriptValue JsOpenWebBrowser(std::u16string_view aAddress, const UrlOpener& open);
ScriptValue JsOpenWebBrowser(std::u16string_view aAddress);

}  // namespace console
