/*
 * Runs AES in ECB mode without padding through libcrypto. The constructor picks the cipher by key
 * length and sets up one context per object, and Process feeds that context whole blocks.
 * ForThisThread hands out objects from a per-thread cache keyed by key bytes and direction, so
 * each key's schedule is built once per thread. A cached object lives until it is evicted or its
 * thread ends.
 */
#include "platform/aes_block.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>
#include <vector>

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

// The keys a thread used last, with their ciphers. A program uses a handful of keys (the link
// key, the HTTP key, the page's key), so a short list searched in order is enough.
class ThreadCipherCache {
  public:
    ~ThreadCipherCache() {
        for (Entry& entry : entries_)
            OPENSSL_cleanse(entry.key.data(), entry.key.size());
    }

    // A hit is rotated to the front: for [A, B, C], a hit on C gives [C, A, B]. This keeps the
    // least recently used entry at the back.
    AesBlockCipher& Get(std::span<const uint8_t> key, AesBlockCipher::Direction direction) {
        for (auto at = entries_.begin(); at != entries_.end(); ++at) {
            if (at->direction == direction && at->keyLength == key.size() &&
                std::equal(key.begin(), key.end(), at->key.begin())) {
                // The most recent first, so the one to drop is the last.
                std::rotate(entries_.begin(), at, at + 1);
                return *entries_.front().cipher;
            }
        }
        // The cipher is built before the key is copied, so a length other than 16, 24 or 32 throws
        // before std::copy could overrun the 32-byte array.
        Entry entry{{}, key.size(), direction, std::make_unique<AesBlockCipher>(key, direction)};
        std::copy(key.begin(), key.end(), entry.key.begin());
        if (entries_.size() == kMaxKeys) {
            OPENSSL_cleanse(entries_.back().key.data(), entries_.back().key.size());
            entries_.pop_back();
        }
        entries_.insert(entries_.begin(), std::move(entry));
        return *entries_.front().cipher;
    }

  private:
    static constexpr size_t kMaxKeys = 8;
    struct Entry {
        std::array<uint8_t, 32> key;
        size_t keyLength;
        AesBlockCipher::Direction direction;
        // Held through unique_ptr so the reference Get returns stays valid while the vector moves
        // its entries; the object is freed only on eviction.
        std::unique_ptr<AesBlockCipher> cipher;
    };
    std::vector<Entry> entries_;
};

}  // namespace

AesBlockCipher& AesBlockCipher::ForThisThread(std::span<const uint8_t> key, Direction direction) {
    thread_local ThreadCipherCache cache;
    return cache.Get(key, direction);
}

void AesBlockCipher::ContextFree::operator()(evp_cipher_ctx_st* ctx) const {
    EVP_CIPHER_CTX_free(ctx);
}

AesBlockCipher::AesBlockCipher(std::span<const uint8_t> key, Direction direction)
    : ctx_(EVP_CIPHER_CTX_new()) {
    const EVP_CIPHER* cipher = CipherForKeyLength(key.size());
    if (!ctx_)
        throw std::runtime_error("AES context not created");
    const int enc = direction == Direction::Encrypt ? 1 : 0;
    // Padding is off, so each update returns exactly as many bytes as it was given, which Process
    // checks.
    if (EVP_CipherInit_ex(ctx_.get(), cipher, nullptr, key.data(), nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1) {
        throw std::runtime_error("AES cipher set-up failed");
    }
}

void AesBlockCipher::Process(std::span<const uint8_t> in, uint8_t* out) {
    if (in.size() % kBlockSize != 0)
        throw std::invalid_argument("AES input is not a whole number of blocks");
    // The library counts in int: hand over large inputs in whole-block slices.
    constexpr size_t kMaxSlice = (INT_MAX / kBlockSize) * kBlockSize;
    // Slices are at most INT_MAX rounded down to a whole block, 2147483632 bytes; a 48-byte input
    // goes in one slice, while a 20-byte one was already refused above.
    for (size_t done = 0; done < in.size();) {
        const size_t slice = std::min(kMaxSlice, in.size() - done);
        int written = 0;
        if (EVP_CipherUpdate(ctx_.get(), out + done, &written, in.data() + done,
                             static_cast<int>(slice)) != 1 ||
            static_cast<size_t>(written) != slice) {
            throw std::runtime_error("AES cipher failed");
        }
        done += slice;
    }
}

}  // namespace plat
