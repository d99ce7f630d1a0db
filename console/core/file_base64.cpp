#include "console/core/file_base64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/base64.h"
#include "common/logger.h"

namespace console {
namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Get() const { return fd_; }

  private:
    int fd_;
};

[[noreturn]] void RaiseFileError(const char* what, const plat::AnsiString& aFilePath, int error) {
    throw std::runtime_error(std::string(what) + " \"" + aFilePath + "\". " +
                             std::generic_category().message(error));
}

bool IsRegularFile(const struct stat& info) {
    return S_ISREG(info.st_mode);
}

// The whole content of the regular file at path; nothing when path names something else (it
// may have been replaced since it was looked at). Throws when it cannot be opened or read.
std::optional<common::MemoryStream> ReadRegularFile(const std::string& path,
                                                    const plat::AnsiString& aFilePath) {
    // O_NONBLOCK: a pipe put in the file's place must not hold the caller.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0)
        RaiseFileError("Cannot open file", aFilePath, errno);
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        RaiseFileError("Cannot read file", aFilePath, errno);
    if (!IsRegularFile(info))
        return std::nullopt;
    if (info.st_size > kMaxFileToBase64Bytes)
        RaiseFileError("Cannot read file", aFilePath, EFBIG);
    common::MemoryStream content;
    uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            RaiseFileError("Cannot read file", aFilePath, errno);
        if (count == 0)
            return content;
        if (static_cast<int64_t>(content.Size()) + count > kMaxFileToBase64Bytes)  // it grew
            RaiseFileError("Cannot read file", aFilePath, EFBIG);
        content.Write(buffer, static_cast<size_t>(count));
    }
}

}  // namespace

plat::AnsiString StreamToBase64(common::MemoryStream& aStream) {
    aStream.SetPosition(0);
    plat::AnsiString text = common::Base64Encode(aStream.Bytes());
    aStream.SetPosition(aStream.Size());
    return text;
}

plat::AnsiString FileToBase64(const plat::AnsiString& aFilePath) {
    try {
        const std::string path = plat::AnsiToUtf8(aFilePath);
        struct stat info {};
        // A NUL would cut the path short and name another file.
        if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0 ||
            !IsRegularFile(info))
            return {};
        std::optional<common::MemoryStream> content = ReadRegularFile(path, aFilePath);
        return content ? StreamToBase64(*content) : plat::AnsiString();
    } catch (const std::exception& e) {
        common::WriteLog(std::string(e.what()) + "=FileToBase64=", common::LogType::ltError);
        return {};
    }
}

}  // namespace console
