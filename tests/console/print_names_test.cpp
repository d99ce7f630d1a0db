#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "console/core/console_page_functions.h"
#include "tests/page_functions/script_value_print.h"
#include "tests/support/cups_server.h"

namespace {

using console::ScriptValue;
using testing_support::CupsClientSetting;
using testing_support::CupsServer;

// The list as a page function run on a thread of its own, so that libcups reads the client
// configuration (CUPS_SERVERROOT) of this moment.
ScriptValue PrintNamesOnNewThread() {
    ScriptValue result;
    std::thread([&] { result = console::JsGetPrintNames(); }).join();
    return result;
}

TEST(PagePrintNames, ListsThePrintersInTheServicesOrderAsEscapedJson) {
    CupsServer cups;
    ASSERT_TRUE(cups.Running());
    EXPECT_EQ(console::JsGetPrintNames(), ScriptValue::Text(u"[]"));
    for (const char* name : {"zeta", "Alpha", "前台\xF0\x9F\x96\xA8"})  // U+1F5A8 printer
        ASSERT_TRUE(cups.AddFilePrinter(name, cups.Folder() / "job.pdf"));
    // CUPS lists by name; the name comes with no code-page conversion (the printer sign has no
    // place in it) and escaped, a character outside the basic plane as two escapes.
    const std::u16string expected =
        u"[{\"name\":\"\\u524d\\u53f0\\ud83d\\udda8\"},{\"name\":\"Alpha\"},{\"name\":\"zeta\"}]";
    EXPECT_EQ(console::JsGetPrintNames(), ScriptValue::Text(expected)) << cups.ErrorLog();

    // A saved set of options for a printer (an instance) is no printer of its own.
    std::ofstream(cups.Folder() / "lpoptions") << "Dest zeta/two copies=2\n";
    int instances = 0;
    std::thread([&] {
        cups_dest_t* dests = nullptr;
        const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        for (int i = 0; i < count; ++i)
            instances += dests[i].instance != nullptr;
        cupsFreeDests(count, dests);
    }).join();
    ASSERT_EQ(instances, 1);
    EXPECT_EQ(PrintNamesOnNewThread(), ScriptValue::Text(expected));
}

TEST(PagePrintNames, WithoutAPrintServiceTheListIsEmpty) {
    const auto folder = std::filesystem::temp_directory_path();
    CupsClientSetting setting((folder / "vendrel-no-such-cups.sock").string(), folder);
    EXPECT_EQ(console::JsGetPrintNames(), ScriptValue::Text(u"[]"));
    CupsClientSetting unreachable("127.0.0.1:1", folder);
    EXPECT_EQ(console::JsGetPrintNames(), ScriptValue::Text(u"[]"));
}

TEST(PagePrintNames, AServiceThatNeverAnswersIsGivenUp) {
    testing_support::MuteCupsServer mute;
    ASSERT_TRUE(mute.Listening());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(console::JsGetPrintNames(), ScriptValue::Text(u"[]"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
