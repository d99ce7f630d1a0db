/*
 * Runs the profile functions against real files in the sandbox folder. The read tests cover how
 * sections and keys are matched, how values are trimmed, unquoted and capped, and how numbers are
 * parsed. The write tests cover creating files and sections, replacing a key within its own line,
 * placing new keys, and keeping every other byte unchanged. The last tests check that a write
 * keeps the file's mode and leaves no temporary file, and that a refused write returns false and
 * leaves the file untouched.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/sandbox.h"

namespace {

using plat::ReadProfileInt;
using plat::ReadProfileString;
using plat::WriteProfileString;

// GBK bytes of 中, 文, 键, 值 and two characters whose trail bytes are the letters "A" and "a".
const std::string kZhong = "\xD6\xD0";
const std::string kWen = "\xCE\xC4";
const std::string kJian = "\xBC\xFC";
const std::string kZhi = "\xD6\xB5";
const std::string kTrailUpperA = "\x81\x41";
const std::string kTrailLowerA = "\x81\x61";

class Profile : public testing_support::SandboxTest {
  protected:
    std::string Path(const std::string& name = "dovad.ini") const {
        return (Folder() / name).string();
    }
};

TEST_F(Profile, ReadsValuesByTheWindowsRules) {
    // The key before any section, the comment, the line without '=', the second httpurl and the
    // repeated [con] section are there to show what a read ignores.
    WriteFile(Path(),
              "key=before any section\r\n"
              "; a comment\r\n"
              "[Con]\r\n"
              "  HttpUrl =  http://a/b?x=1  \r\n"
              "quoted=\"  spaced  \"\r\n"
              "single='x'\n"
              "mismatched=\"x'\r\n"
              "lonequote=\"\r\n"
              "empty=\r\n"
              "noequals\r\n"
              "httpurl=second\r\n"
              "[" +
                  kZhong + kWen + "]\r\n" + kJian + "=" + kZhi +
                  "\r\n"
                  "[" +
                  kTrailUpperA +
                  "x]\r\n"
                  "k=dbcs\r\n"
                  "[con]\r\n"
                  "later=in a repeated section\r\n");
    // In the GBK names, case folding skips trail bytes: kTrailUpperA plus "x" is found as
    // kTrailUpperA plus "X", but kTrailLowerA differs in its trail byte and so names another
    // section.
    const struct {
        std::string section, key, defaultValue, expected;
    } cases[] = {
        {"con", "httpurl", "d", "http://a/b?x=1"},
        {"CON", "HTTPURL", "d", "http://a/b?x=1"},
        {" con ", "\thttpurl ", "d", "http://a/b?x=1"},
        {"con", "quoted", "d", "  spaced  "},
        {"con", "single", "d", "x"},
        {"con", "mismatched", "d", "\"x'"},
        {"con", "lonequote", "d", "\""},
        {"con", "empty", "d", ""},
        {"con", "noequals", "d", ""},
        {"con", "missing", "dflt \t ", "dflt"},
        {"con", "later", "d", "d"},  // only the first section of a name counts
        {"nosection", "httpurl", "d", "d"},
        {"", "key", "d", "d"},
        {kZhong + kWen, kJian, "", kZhi},
        {kTrailUpperA + "X", "K", "", "dbcs"},
        {kTrailLowerA + "x", "k", "", ""},  // a trail byte is no letter to fold
    };
    // Names match regardless of case and surrounding blanks. A value is trimmed, and then one
    // matching pair of double or single quotes is removed, so a lone or mismatched quote stays. A
    // key without '=' reads as empty, trailing blanks of a default are cut, and the first matching
    // section and key win.
    for (const auto& c : cases)
        EXPECT_EQ(ReadProfileString(Path(), c.section, c.key, c.defaultValue), c.expected)
            << "[" << c.section << "] " << c.key;
    // A missing file gives the default, not an error.
    EXPECT_EQ(ReadProfileString(Path("missing.ini"), "con", "httpurl", "127.0.0.1"), "127.0.0.1");
}

// The cap counts characters, with a GBK pair as one. Capping the 3001-character gbk value at 2047
// keeps "a" and 2046 pairs, 4093 bytes. The default is capped too, and with no cap all 3000
// characters come back.
TEST_F(Profile, ValuesAreCappedWithoutCuttingACharacter) {
    const std::string ascii(3000, 'a');
    std::string gbk = "a";
    for (int i = 0; i < 3000; ++i)
        gbk += kZhong;
    ASSERT_TRUE(WriteProfileString(Path(), "s", "ascii", ascii));
    ASSERT_TRUE(WriteProfileString(Path(), "s", "gbk", gbk));
    EXPECT_EQ(ReadProfileString(Path(), "s", "ascii", "", 2047), ascii.substr(0, 2047));
    EXPECT_EQ(ReadProfileString(Path(), "s", "gbk", "", 2047), gbk.substr(0, 1 + 2 * 2046));
    EXPECT_EQ(ReadProfileString(Path(), "s", "gbk", "", 2), "a" + kZhong);
    EXPECT_EQ(ReadProfileString(Path(), "s", "ascii", ""), ascii);
    EXPECT_EQ(ReadProfileString(Path(), "s", "missing", gbk, 3), "a" + kZhong + kZhong);
}

// A 0x prefix reads hex (0x1F is 31) and a $ prefix too ($10 is 16); blanks around -5 are allowed.
// Words, a trailing .5, an empty value, a missing key and 99999999999, which overflows an int, all
// give 8001.
TEST_F(Profile, WholeNumberSettings) {
    WriteFile(Path(),
              "[web]\r\nport=8080\r\nhex=0x1F\r\ndollar=$10\r\nword=abc\r\n"
              "huge=99999999999\r\nneg= -5 \r\nempty=\r\nreal=80.5\r\n");
    const struct {
        const char* key;
        int expected;
    } cases[] = {
        {"port", 8080}, {"hex", 31},     {"dollar", 16}, {"word", 8001}, {"huge", 8001},
        {"neg", -5},    {"empty", 8001}, {"real", 8001}, {"none", 8001},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadProfileInt(Path(), "web", c.key, 8001), c.expected) << c.key;
    EXPECT_EQ(ReadProfileInt(Path("missing.ini"), "web", "port", 8001), 8001);
}

// A missing file is created. " web " is written as [web] and "CON" reuses [con], and an empty
// value is stored as "jfserverip=" and reads back empty, not as the default.
TEST_F(Profile, WriteCreatesTheFileAndItsSections) {
    ASSERT_TRUE(WriteProfileString(Path(), "con", "httpurl", "http://x/"));
    ASSERT_TRUE(WriteProfileString(Path(), " web ", " port ", "8001"));
    ASSERT_TRUE(WriteProfileString(Path(), "CON", "jfserverip", ""));
    EXPECT_EQ(ReadFile(Path()),
              "[con]\r\nhttpurl=http://x/\r\njfserverip=\r\n"
              "[web]\r\nport=8001\r\n");
    EXPECT_EQ(ReadProfileString(Path(), "con", "jfserverip", "default"), "");
}

// A replaced key keeps its file spelling but loses the old blanks. A new key goes after the
// section's last line and before the blank separating line, ending in CRLF. LF-only lines stay as
// they are, and the unterminated last line gains CRLF.
TEST_F(Profile, WriteReplacesAKeyInItsLineAndKeepsEverythingElse) {
    const std::string before =
        "; settings\r\n"
        "[msg]\r\n"
        "msgurl=old\r\n"
        "\r\n"
        "[Con]\r\n"
        "  HttpUrl = old value \r\n"
        "; keep me\r\n"
        "other=1\n"
        "\r\n"
        "[web]\r\n"
        "port=8001";
    WriteFile(Path(), before);
    ASSERT_TRUE(WriteProfileString(Path(), "con", "HTTPURL", "new"));
    ASSERT_TRUE(WriteProfileString(Path(), "CON", "added", "2"));
    ASSERT_TRUE(WriteProfileString(Path(), "web", "host", "h"));
    ASSERT_TRUE(WriteProfileString(Path(), "msg", "msgurl", ""));
    EXPECT_EQ(ReadFile(Path()),
              "; settings\r\n"
              "[msg]\r\n"
              "msgurl=\r\n"
              "\r\n"
              "[Con]\r\n"
              "HttpUrl=new\r\n"
              "; keep me\r\n"
              "other=1\n"
              "added=2\r\n"
              "\r\n"
              "[web]\r\n"
              "port=8001\r\n"
              "host=h\r\n");
}

// A last line cut short, even after a lone CR, is completed with CRLF before the new key or
// section, so port still reads as 8001.
TEST_F(Profile, WriteAfterALastLineWithoutItsLineFeedStartsALineOfItsOwn) {
    const struct {
        std::string before;
        const char* section;
        std::string after;
    } cases[] = {
        {"[web]\r\nport=8001", "web", "[web]\r\nport=8001\r\nhost=h\r\n"},
        {"[web]\r\nport=8001\r", "web", "[web]\r\nport=8001\r\nhost=h\r\n"},
        {"[web]\r\nport=8001\r", "con", "[web]\r\nport=8001\r\n[con]\r\nhost=h\r\n"},
    };
    for (const auto& c : cases) {
        WriteFile(Path(), c.before);
        ASSERT_TRUE(WriteProfileString(Path(), c.section, "host", "h"));
        EXPECT_EQ(ReadFile(Path()), c.after) << c.before;
        EXPECT_EQ(ReadProfileString(Path(), c.section, "host", ""), "h") << c.before;
        EXPECT_EQ(ReadProfileString(Path(), "web", "port", ""), "8001") << c.before;
    }
}

TEST_F(Profile, WriteKeepsTheFilesPermissions) {
    WriteFile(Path(), "[a]\r\nb=1\r\n");
    // An unusual mode, so that a file replaced by one with a default mode would show.
    ASSERT_EQ(chmod(Path().c_str(), 0640), 0);
    ASSERT_TRUE(WriteProfileString(Path(), "a", "b", "2"));
    struct stat info {};
    ASSERT_EQ(stat(Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left beside it
}

// Runs the write without the rights of root, which would ignore every permission: as root, in a
// child process that has become the unprivileged user "nobody". Returns the write's result.
bool WriteWithoutPrivileges(const std::function<bool()>& write) {
    // Without root, permissions already apply, so the write runs in this process.
    if (geteuid() != 0)
        return write();
    const pid_t child = fork();
    if (child == 0) {
        // Exit code 2 marks a failed drop, kept apart from the write's 1 or 0.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        _exit(write() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "cannot drop privileges";
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST_F(Profile, RefusedWritesReportFalseAndLeaveTheFileAlone) {
    namespace fs = std::filesystem;
    const std::string content = "[a]\r\nb=1\r\n";
    const fs::path locked = Folder() / "locked";  // no new files
    const fs::path open = Folder() / "open";      // anyone may create files
    fs::create_directory(locked);
    fs::create_directory(open);
    WriteFile(locked / "readonly.ini", content);
    WriteFile(locked / "writable.ini", content);
    WriteFile(open / "readonly.ini", content);
    fs::permissions(locked / "readonly.ini", fs::perms(0444));
    fs::permissions(locked / "writable.ini", fs::perms(0666));
    fs::permissions(open / "readonly.ini", fs::perms(0444));
    // The modes are set only after the files exist: locked refuses new entries, and 0755 on Folder
    // lets "nobody" pass through it but not add to it.
    fs::permissions(locked, fs::perms(0555));
    fs::permissions(open, fs::perms(0777));
    fs::permissions(Folder(), fs::perms(0755));

    // Only a file that is itself writable succeeds; an unwritable file is refused even where a new
    // file could be created in its place.
    const struct {
        fs::path file;
        bool written;
    } cases[] = {
        {locked / "new.ini", false},
        {locked / "readonly.ini", false},
        {open / "readonly.ini", false},
        {locked / "writable.ini", true},  // the file itself may be written: rewritten in place
        {Folder() / "no-such-folder" / "x.ini", false},
    };
    for (const auto& c : cases) {
        const std::string path = c.file.string();
        EXPECT_EQ(WriteWithoutPrivileges([&] { return WriteProfileString(path, "a", "b", "2"); }),
                  c.written)
            << path;
        if (fs::exists(c.file)) {
            EXPECT_EQ(ReadFile(c.file), c.written ? "[a]\r\nb=2\r\n" : content) << path;
        }
    }
    EXPECT_FALSE(fs::exists(locked / "new.ini"));
    // Restores write permission on locked so its files can be removed.
    fs::permissions(locked, fs::perms(0755));
}

}  // namespace
