#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/number_text.h"

namespace plat {
namespace {

// ---- Text of code page 936 ----

bool IsLeadByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x81 && b <= 0xFE;
}

// Bytes of the character at i: a lead byte takes the byte after it along, as the system's
// own character walk does.
size_t CharSize(std::string_view s, size_t i) {
    return IsLeadByte(s[i]) && i + 1 < s.size() ? 2 : 1;
}

char FoldAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Equal without regard to ASCII case; the bytes of double-byte characters compare exactly
// (a trail byte may look like an ASCII letter).
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size();) {
        const size_t n = CharSize(a, i);
        if (n == 2) {
            if (a.compare(i, 2, b, i, 2) != 0)
                return false;
        } else if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string_view FirstChars(std::string_view s, size_t maxChars) {
    size_t i = 0;
    for (size_t count = 0; i < s.size() && count < maxChars; ++count)
        i += CharSize(s, i);
    return s.substr(0, i);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimEnd(std::string_view s) {
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return TrimEnd(s);
}

std::string_view StripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// ---- Lines of an ini file ----

struct Line {
    size_t begin = 0;  // first byte
    size_t end = 0;    // end of the content, before its line break
    size_t next = 0;   // first byte of the next line
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lf = text.find('\n', pos);
        Line line;
        line.begin = pos;
        line.next = lf == std::string_view::npos ? text.size() : lf + 1;
        line.end = lf == std::string_view::npos ? text.size() : lf;
        if (line.end > line.begin && text[line.end - 1] == '\r')
            --line.end;
        lines.push_back(line);
        pos = line.next;
    }
    return lines;
}

// What completes the line that ends just before `at` when it lacks its LF (a last line, perhaps
// ending in a CR), so that what is added there starts a line of its own.
std::string_view LineBreakMissingBefore(std::string_view text, size_t at) {
    if (at == 0 || text[at - 1] == '\n')
        return "";
    return text[at - 1] == '\r' ? "\n" : "\r\n";
}

// The name of a "[section]" line, without its blanks; nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    line.remove_prefix(1);
    return Trim(line.substr(0, line.find(']')));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

// "key=value", both without their blanks; a line without "=" is a key without a value.
KeyLine SplitKeyLine(std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return {Trim(line), {}};
    return {Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
}

struct Location {
    std::optional<size_t> section;  // index of the header line
    std::optional<size_t> key;      // index of the key's line
    size_t lastOfSection = 0;       // last line of the section that is not blank
};

Location Find(std::string_view text, const std::vector<Line>& lines, std::string_view section,
              std::string_view key) {
    Location where;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
        const auto name = SectionName(line);
        if (!where.section) {
            if (name && SameName(*name, section)) {
                where.section = i;
                where.lastOfSection = i;
            }
            continue;
        }
        if (name)
            break;  // the next section
        if (Trim(line).empty())
            continue;
        where.lastOfSection = i;
        if (!where.key && SameName(SplitKeyLine(line).key, key))
            where.key = i;
    }
    return where;
}

// ---- Files ----

enum class FileState { Missing, Read, Unreadable };

FileState ReadWholeFile(const std::string& path, std::string& content) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileState::Missing : FileState::Unreadable;
    FileState state = FileState::Read;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            state = FileState::Unreadable;  // a folder among them
            break;
        }
    }
    close(fd);
    return state;
}

bool WriteAllAt(int fd, std::string_view data, off_t offset) {
    while (!data.empty()) {
        const ssize_t n = pwrite(fd, data.data(), data.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
        offset += n;
    }
    return true;
}

bool CreateNewFile(const std::string& path, const std::string& content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = WriteAllAt(fd, content, 0) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok)
        unlink(path.c_str());
    return ok;
}

// Replaces an existing file so that a failure at any point leaves the old content whole: the
// new content goes to a file beside it, which then takes its name. The file's own permission
// decides, as on Windows: a read-only file refuses the write even in a writable folder. In a
// folder that refuses new files, a writable file is rewritten where it is.
bool ReplaceFile(const std::string& path, const std::string& content) {
    std::error_code ec;
    const std::string target = std::filesystem::canonical(path, ec).string();
    struct stat info {};
    if (ec || stat(target.c_str(), &info) != 0)
        return false;
    const int existing = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (existing < 0)
        return false;
    std::string temp = target + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        bool ok = WriteAllAt(existing, content, 0) &&
                  ftruncate(existing, static_cast<off_t>(content.size())) == 0 &&
                  fsync(existing) == 0;
        ok = close(existing) == 0 && ok;
        return ok;
    }
    close(existing);
    bool ok = WriteAllAt(fd, content, 0) && fchmod(fd, info.st_mode & 07777) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

std::mutex& WriteMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

AnsiString ReadProfileString(const std::string& path, const AnsiString& section,
                             const AnsiString& key, const AnsiString& defaultValue,
                             size_t maxUtf16Chars) {
    std::string text;
    if (ReadWholeFile(path, text) == FileState::Read) {
        const auto lines = SplitLines(text);
        const Location where = Find(text, lines, Trim(section), Trim(key));
        if (where.key) {
            const Line& line = lines[*where.key];
            const std::string_view raw(text.data() + line.begin, line.end - line.begin);
            return AnsiString(FirstChars(StripQuotes(SplitKeyLine(raw).value), maxUtf16Chars));
        }
    }
    return AnsiString(FirstChars(TrimEnd(defaultValue), maxUtf16Chars));
}

int ReadProfileInt(const std::string& path, const AnsiString& section, const AnsiString& key,
                   int defaultValue) {
    const auto number = ParseWholeNumber(ReadProfileString(path, section, key, ""));
    if (!number || *number < std::numeric_limits<int>::min() ||
        *number > std::numeric_limits<int>::max())
        return defaultValue;
    return static_cast<int>(*number);
}

bool WriteProfileString(const std::string& path, const AnsiString& section, const AnsiString& key,
                        const AnsiString& value) {
    std::lock_guard lock(WriteMutex());
    std::string text;
    const FileState state = ReadWholeFile(path, text);
    if (state == FileState::Unreadable)
        return false;
    const std::string_view sectionName = Trim(section);
    const std::string_view keyName = Trim(key);
    const auto lines = SplitLines(text);
    const Location where = Find(text, lines, sectionName, keyName);
    if (where.key) {
        const Line& line = lines[*where.key];
        const std::string_view raw(text.data() + line.begin, line.end - line.begin);
        const std::string replacement = std::string(SplitKeyLine(raw).key) + "=" + value;
        text.replace(line.begin, line.end - line.begin, replacement);
    } else if (where.section) {
        const Line& last = lines[where.lastOfSection];
        std::string insertion(LineBreakMissingBefore(text, last.next));
        insertion.append(keyName).append("=").append(value).append("\r\n");
        text.insert(last.next, insertion);
    } else {
        text.append(LineBreakMissingBefore(text, text.size()));
        text.append("[").append(sectionName).append("]\r\n");
        text.append(keyName).append("=").append(value).append("\r\n");
    }
    return state == FileState::Missing ? CreateNewFile(path, text) : ReplaceFile(path, text);
}

}  // namespace plat
