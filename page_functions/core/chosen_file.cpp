/*
 * Builds the answer for a chosen file: the path after a UTF-8 to UTF-16 round trip, and the length
 * read through an opened descriptor.
 */
#include "page_functions/core/chosen_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ansi_codec.h"
#include "platform/json.h"

namespace page_functions {

int64_t OpenedFileLength(const std::string& aPath) {
    // Non-blocking: opening a named pipe for reading would otherwise wait for a writer.
    int fd = ::open(aPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    // The size comes from fstat on the opened descriptor, so a failed stat gives -1 just as a
    // failed open does.
    int64_t length = ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
    ::close(fd);
    return length;
}

std::string ChosenFileJson(const std::string& aPath) {
    return plat::JsonDocument::NewObject()
        .SetText("filename", plat::Utf16ToUtf8(plat::Utf8ToUtf16(aPath)))
        .SetInt64("size", OpenedFileLength(aPath))
        .ToEscapedJson();
}

}  // namespace page_functions
