// A "deflate" request body of the command server: any bytes inflate or fail within the limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/raw_deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kLimit = 1 << 20;
    plat::InflateFailure failure{};
    const auto inflated =
        plat::RawInflate({reinterpret_cast<const char*>(data), size}, kLimit, failure);
    if (inflated && (inflated->size() > kLimit ||
                     plat::RawInflate(plat::RawDeflate(*inflated), kLimit, failure) != inflated))
        std::abort();
    return 0;
}
