// Reading and writing template files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "report/core/report_template.h"

namespace report {

namespace {

// A template is a few kilobytes, with pictures perhaps a few hundred; anything far larger is
// not one, and is not read into memory whole.
constexpr std::uintmax_t kMaxTemplateFileSize = 16 * 1024 * 1024;

// Built by appending: GCC 12 at -O3 reports a false overlap for "\"" + text.
std::string Named(const std::filesystem::path& path, std::string_view after) {
    std::string text = "Report template \"";
    text += path.string();
    text += '"';
    text += after;
    return text;
}

std::string SystemReason(int error) {
    return std::strerror(error);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

Result<ReportTemplate> LoadTemplateFile(const std::filesystem::path& path) {
    const std::string where = Named(path, ": ");
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        return Failure{where + error.message()};
    }
    if (size > kMaxTemplateFileSize) {
        return Failure{where + "too large to be a template (" + std::to_string(size) + " bytes)"};
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Failure{where + "cannot be opened: " + SystemReason(errno)};
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        return Failure{where + "cannot be read"};
    }
    auto parsed = ParseTemplate(text.str());
    if (!parsed) {
        return Failure{where + parsed.Error()};
    }
    return parsed;
}

Status SaveTemplateFile(const std::filesystem::path& path, const ReportTemplate& tmpl) {
    const std::string where = Named(path, " not saved: ");
    const std::string text = TemplateToText(tmpl);
    // The temporary file lies beside the target, so the rename stays on one file system and
    // replaces the target in one step.
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return Failure{where + SystemReason(errno)};
    }
    bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    // The template keeps the permissions it had; a new one gets the usual ones rather than
    // mkstemp's owner-only mode.
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    if (written && ::fchmod(fd, mode) != 0) {
        written = false;
        error = errno;
    }
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return Failure{where + SystemReason(error)};
    }
    return Success();
}

}  // namespace report
