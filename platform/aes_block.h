#pragma once
// The AES block cipher (FIPS-197) in ECB mode without padding, on OpenSSL's libcrypto.
// The envelopes do their own zero padding and key rules; this only enciphers whole blocks.
// One object per call: it is not shared between threads.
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

    // Enciphers or deciphers whole blocks in place; throws std::invalid_argument when the
    // length is not a multiple of the block size.
    void Process(std::span<uint8_t> blocks);

  private:
    struct ContextFree {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, ContextFree> ctx_;
};

}  // namespace plat
