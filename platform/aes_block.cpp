#include "platform/aes_block.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace plat {
namespace {

const EVP_CIPHER* CipherForKeyLength(size_t length) {
    switch (length) {
        case 16:
            return EVP_aes_128_ecb();
        case 24:
            return EVP_aes_192_ecb();
        case 32:
            return EVP_aes_256_ecb();
        default:
            throw std::invalid_argument("AES key must be 16, 24 or 32 bytes");
    }
}

}  // namespace

void AesBlockCipher::ContextFree::operator()(evp_cipher_ctx_st* ctx) const {
    EVP_CIPHER_CTX_free(ctx);
}

AesBlockCipher::AesBlockCipher(std::span<const uint8_t> key, Direction direction)
    : ctx_(EVP_CIPHER_CTX_new()) {
    const EVP_CIPHER* cipher = CipherForKeyLength(key.size());
    if (!ctx_)
        throw std::runtime_error("AES context not created");
    const int enc = direction == Direction::Encrypt ? 1 : 0;
    if (EVP_CipherInit_ex(ctx_.get(), cipher, nullptr, key.data(), nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1) {
        throw std::runtime_error("AES cipher set-up failed");
    }
}

void AesBlockCipher::Process(std::span<uint8_t> blocks) {
    if (blocks.size() % kBlockSize != 0)
        throw std::invalid_argument("AES input is not a whole number of blocks");
    // The library counts in int: hand over large inputs in whole-block slices.
    constexpr size_t kMaxSlice = (INT_MAX / kBlockSize) * kBlockSize;
    for (size_t done = 0; done < blocks.size();) {
        const size_t slice = std::min(kMaxSlice, blocks.size() - done);
        uint8_t* p = blocks.data() + done;
        int written = 0;
        if (EVP_CipherUpdate(ctx_.get(), p, &written, p, static_cast<int>(slice)) != 1 ||
            static_cast<size_t>(written) != slice) {
            throw std::runtime_error("AES cipher failed");
        }
        done += slice;
    }
}

}  // namespace plat
