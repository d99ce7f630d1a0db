/*
 * Implements the console's page functions. Each one runs its work inside Guarded together with the
 * value the page gets on failure. Each converts the page's UTF-16 arguments to ANSI or UTF-8 where
 * the call needs it. Results go back as text, through AnsiText or ScriptValue::Text, or as
 * undefined. The cipher functions read the page-script key afresh on every call. Printing goes to
 * ReportPrinting, and opening a web address goes to a replaceable opener.
 */
#include "console/core/console_page_functions.h"

#include <optional>
#include <string>

#include "common/aes.h"
#include "common/secrets.h"
#include "console/core/file_base64.h"
#include "console/core/report_printing.h"
#include "platform/ansi_codec.h"
#include "platform/json.h"
#include "platform/printers.h"
#include "platform/url_opener.h"

namespace console {
namespace {

using plat::AnsiString;

using page_functions::AnsiText;
using page_functions::Guarded;

ScriptValue EmptyText() {
    return ScriptValue::Text(u"");
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size())
        return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != lowerPrefix[i])
            return false;
    }
    return true;
}

bool IsWebAddress(std::u16string_view text) {
    return StartsWithNoCase(text, u"http://") || StartsWithNoCase(text, u"https://");
}

}  // namespace

ScriptValue JsJiamiStr(std::u16string_view aText) {
    return Guarded(EmptyText(), [&] {
        // Without the page-script key the page gets "", rather than text enciphered with no key at
        // all.
        const std::optional<AnsiString> key = common::ReadSecret(common::Secret::Page);
        if (!key)
            return EmptyText();
        return AnsiText(
            common::AesEncryptText(plat::Utf16ToAnsi(aText), *key, common::KeySize::ks128, false));
    });
}

ScriptValue JsJiemiStr(std::u16string_view aHex) {
    return Guarded(EmptyText(), [&] {
        // The decipher side uses the same key, so text from JsJiamiStr round-trips only while the
        // key is unchanged.
        const std::optional<AnsiString> key = common::ReadSecret(common::Secret::Page);
        if (!key)
            return EmptyText();
        return AnsiText(
            common::AesDecryptText(plat::Utf16ToAnsi(aHex), *key, common::KeySize::ks128, false));
    });
}

ScriptValue JsReadIni(std::u16string_view aSection, std::u16string_view aKey) {
    // These are the shared settings read and write routines, pointed at dovad.ini instead of the
    // shared file.
    return page_functions::ReadSettingsValue(kDovadIni, aSection, aKey);
}

ScriptValue JsWriteIni(std::u16string_view aSection, std::u16string_view aKey,
                       std::u16string_view aValue) {
    return page_functions::WriteSettingsValue(kDovadIni, aSection, aKey, aValue);
}

ScriptValue JsGetFileBase64(std::u16string_view aFilePath) {
    return Guarded(EmptyText(),
                   [&] { return AnsiText(FileToBase64(plat::Utf16ToAnsi(aFilePath))); });
}

ScriptValue JsGetPrintNames() {
    // The fallback "[]" still parses as a JSON list in the page when listing printers fails.
    return Guarded(ScriptValue::Text(u"[]"), [] {
        plat::JsonDocument list = plat::JsonDocument::NewArray();
        for (const std::string& name : plat::ListPrinters()) {
            plat::JsonDocument printer = plat::JsonDocument::NewObject();
            printer.SetText("name", name);
            list.Append(printer);
        }
        return ScriptValue::Text(plat::Utf8ToUtf16(list.ToEscapedJson()));
    });
}

ScriptValue JsPrintReport(ReportPrinting& aPrinting, std::u16string_view aJson, int32_t aLx,
                          std::u16string_view aPrintName) {
    return Guarded(ScriptValue::Undefined(), [&] {
        // JSON that does not parse leaves json empty rather than failing the call, so the printing
        // still runs, with no document.
        const std::optional<plat::JsonDocument> document =
            plat::JsonDocument::Parse(plat::AnsiToUtf8(plat::Utf16ToAnsi(aJson)));
        std::optional<plat::JsonValue> json;
        if (document)
            json = document->Root();
        // The false argument keeps the designer off, and the kind is passed through unchecked.
        aPrinting.PrintXiaoShouTable(json, aLx, false, plat::Utf16ToAnsi(aPrintName));
        return ScriptValue::Undefined();
    });
}

ScriptValue JsOpenWebBrowser(std::u16string_view aAddress, const UrlOpener& open) {
    return Guarded(ScriptValue::Undefined(), [&] {
        // Any other text is dropped silently, and the call still returns undefined.
        if (IsWebAddress(aAddress))
            open(plat::Utf16ToUtf8(aAddress));
        return ScriptValue::Undefined();
    });
}

ScriptValue JsOpenWebBrowser(std::u16string_view aAddress) {
    // The default opener hands the UTF-8 address to the desktop's default handler.
    return JsOpenWebBrowser(aAddress, [](const std::string& utf8Address) {
        plat::OpenWithDefaultHandler(utf8Address);
    });
}

}  // namespace console
