#include "platform/url_opener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/sandbox.h"

namespace {

// A desktop of the test's own whose default web browser is a script that writes each argument
// it gets on a line of its own, between brackets. GIO reads the desktop's settings on its first
// use in the process, so they are set before it; each test runs in a process of its own.
class UrlOpenerTest : public testing_support::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        namespace fs = std::filesystem;
        fs::create_directories(Folder() / "data/applications");
        fs::create_directories(Folder() / "config");
        WriteFile(Folder() / "browser.sh",
                  "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.out\"\n");
        fs::permissions(Folder() / "browser.sh", fs::perms::owner_all);
        WriteFile(Folder() / "data/applications/test-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" +
                      (Folder() / "browser.sh").string() +
                      " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        WriteFile(Folder() / "config/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
                  "x-scheme-handler/https=test-browser.desktop\n");
        setenv("XDG_DATA_HOME", (Folder() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Folder() / "config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (Folder() / "none").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (Folder() / "none").c_str(), 1);
    }

    std::string BrowserArguments() {
        const auto out = Folder() / "browser.sh.out";
        testing_support::WaitFor([&] { return !ReadFile(out).empty(); });
        return ReadFile(out);
    }
};

TEST_F(UrlOpenerTest, HandsTheAddressToTheDefaultBrowserAsOneArgumentWithoutAShell) {
    const auto pwned = Folder() / "pwned";
    const std::string address = "HTTPS://example.com/a b'$(touch " + pwned.string() + ")\"`touch " +
                                pwned.string() + "`;x&y=\xE4\xB8\xAD";
    EXPECT_TRUE(plat::OpenWithDefaultHandler(address));
    EXPECT_EQ(BrowserArguments(), "[" + address + "]\n");
    EXPECT_FALSE(std::filesystem::exists(pwned));
}

TEST_F(UrlOpenerTest, SchemeWithoutHandlerOpensNothing) {
    EXPECT_FALSE(plat::OpenWithDefaultHandler("mailto:someone@example.com"));
    EXPECT_FALSE(plat::OpenWithDefaultHandler("no scheme at all"));
}

}  // namespace
