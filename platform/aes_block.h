#pragma once
// The AES block cipher (FIPS-197) in ECB mode without padding, on OpenSSL's libcrypto.
// The envelopes do their own zero padding and key rules; this only enciphers whole blocks.
// An object is not shared between threads; ForThisThread gives each thread its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct evp_cipher_ctx_st;

namespace plat {

class AesBlockCipher {
  public:
    static constexpr size_t kBlockSize = 16;
    enum class Direction { Encrypt, Decrypt };

    // The key is 16, 24 or 32 bytes (AES-128, -192, -256); throws std::invalid_argument
    // otherwise and std::runtime_error when the library refuses the set-up.
    AesBlockCipher(std::span<const uint8_t> key, Direction direction);

    // This thread's cipher for the key and direction. The key schedule is made once per key on
    // each thread and kept for the next call; a thread keeps the few keys it used last.
    static AesBlockCipher& ForThisThread(std::span<const uint8_t> key, Direction direction);

    // Enciphers or deciphers whole blocks from in to out, which is either the same memory or
    // does not overlap it; throws std::invalid_argument when the length is not a multiple of
    // the block size.
    void Process(std::span<const uint8_t> in, uint8_t* out);
    void Process(std::span<uint8_t> blocks) { Process(blocks, blocks.data()); }

  private:
    struct ContextFree {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, ContextFree> ctx_;
};

}  // namespace plat
