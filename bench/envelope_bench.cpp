// The envelopes beside what they stand on, pair by pair in one process: each envelope against
// the library doing the same work with nothing around it (OpenSSL's AES-128-ECB with a key
// schedule made once, in place on the padded text, then EVP_EncodeBlock/EVP_DecodeBlock,
// OPENSSL_buf2hexstr_ex or a table-driven hex reader). The pairs run interleaved, repeated; at the
// end a table gives each pair's ratio of medians (ours / reference, in throughput: 1.0 is as fast
// as the library).
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/aes.h"

namespace {

// One key for every envelope call on our side; the reference cipher sets up its own key, so the
// two sides are compared for speed only, not for output.
const plat::AnsiString kKey = "K7pQ2xV9mW4rT1z";
// 1 KiB and 1 MiB of plain text; with 3 forms and 2 directions that makes 12 pairs, 24 benchmarks.
constexpr size_t kSizes[] = {1 << 10, 1 << 20};

// Printable ASCII cycling through the 95 characters from space to '~', so the text holds no NUL
// and the same bytes feed both sides of a pair.
plat::AnsiString PlainText(size_t size) {
    plat::AnsiString text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(' ' + i % 95);
    return text;
}

// Rounds up to whole 16-byte AES blocks, since the reference runs ECB with padding off: 1024 stays
// 1024, 1000 becomes 1008.
size_t Padded(size_t size) {
    return (size + 15) / 16 * 16;
}

// ---- The reference: the library alone ----

struct ContextFree {
    // Lets unique_ptr release the OpenSSL context through OpenSSL's own free function.
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// AES-128-ECB with its key schedule made once, as the cheapest a caller can have it.
class ReferenceCipher {
  public:
    explicit ReferenceCipher(bool encrypt) : ctx_(EVP_CIPHER_CTX_new()) {
        const std::array<uint8_t, 16> key{};
        // Any failed step throws, so no benchmark times a cipher that is not set up; with padding
        // off, Process must be given whole blocks.
        if (!ctx_ ||
            EVP_CipherInit_ex(ctx_.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr,
                              encrypt ? 1 : 0) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1)
            throw std::runtime_error("reference cipher set-up failed");
    }
    // Works in place, with input and output the same buffer; with padding off and size a multiple
    // of 16, EVP_CipherUpdate writes all of it at once, so no final call is needed.
    void Process(uint8_t* blocks, size_t size) {
        int written = 0;
        EVP_CipherUpdate(ctx_.get(), blocks, &written, blocks, static_cast<int>(size));
    }

  private:
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> ctx_;
};

// Maps each byte to its hex digit value, upper and lower case alike, and every other byte to -1;
// built at compile time, so the reference hex reader costs one lookup per character.
constexpr std::array<int8_t, 256> MakeHexValues() {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i)
        table['A' + i] = table['a' + i] = static_cast<int8_t>(10 + i);
    return table;
}
constexpr auto kHexValues = MakeHexValues();

// ---- The pairs ----

enum class Form { Base64, Hex, Stream };
const char* FormName(Form form) {
    return form == Form::Base64 ? "text-base64" : form == Form::Hex ? "text-hex" : "stream";
}

// Our side: the sealed input for decryption is made once before the loop, so each iteration times
// a single envelope call in the chosen direction.
void Ours(benchmark::State& state, Form form, bool encrypt, size_t size) {
    const plat::AnsiString text = PlainText(size);
    if (form == Form::Stream) {
        common::MemoryStream plain(std::vector<uint8_t>(text.begin(), text.end()));
        common::MemoryStream sealed;
        common::AesEncryptStream(plain, kKey, &sealed, common::KeySize::ks128);
        common::MemoryStream out;
        for (auto _ : state) {
            out.Clear();
            if (encrypt)
                common::AesEncryptStream(plain, kKey, &out, common::KeySize::ks128);
            else
                common::AesDecryptStream(sealed, kKey, &out, common::KeySize::ks128);
            benchmark::DoNotOptimize(out.Data());
        }
    } else {
        const bool base64 = form == Form::Base64;
        const plat::AnsiString sealed =
            common::AesEncryptText(text, kKey, common::KeySize::ks128, base64);
        for (auto _ : state) {
            auto out = encrypt
                           ? common::AesEncryptText(text, kKey, common::KeySize::ks128, base64)
                           : common::AesDecryptText(sealed, kKey, common::KeySize::ks128, base64);
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Throughput counts the plain size on both sides, not the padded or encoded size, so the two
    // sides of a pair are in the same unit.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Reference side: the same steps as plain OpenSSL calls on buffers allocated before the loop, so
// no allocation is timed.
void Reference(benchmark::State& state, Form form, bool encrypt, size_t size) {
    const plat::AnsiString text = PlainText(size);
    ReferenceCipher cipher(encrypt);
    std::vector<uint8_t> blocks(Padded(size));  // the plain text, zero-padded
    std::copy(text.begin(), text.end(), blocks.begin());
    // Room for the encoding plus the NUL that both encoders write: for 1024 bytes, hex takes 2048
    // + 1 and Base64 takes (1026 / 3) * 4 + 1 = 1369.
    std::string encoded(form == Form::Hex ? blocks.size() * 2 + 1 : (blocks.size() + 2) / 3 * 4 + 1,
                        '\0');
    // Decryption starts from the encoding of the padded plain text rather than of real cipher
    // text; AES takes the same work whatever the bytes.
    if (!encrypt) {  // the encoded cipher text to start from
        if (form == Form::Base64)
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), blocks.data(),
                            static_cast<int>(blocks.size()));
        else
            OPENSSL_buf2hexstr_ex(encoded.data(), encoded.size(), nullptr, blocks.data(),
                                  blocks.size(), '\0');
        // Drops the NUL slot so the decoders see exactly the encoded characters; Base64's 1368
        // stays a multiple of 4, as EVP_DecodeBlock needs.
        encoded.pop_back();
    }
    for (auto _ : state) {
        if (encrypt) {
            // Encrypts in place, so each round encrypts the previous round's output; the stream
            // form stops here, with no encoding.
            cipher.Process(blocks.data(), blocks.size());
            if (form == Form::Base64)
                EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), blocks.data(),
                                static_cast<int>(blocks.size()));
            else if (form == Form::Hex)
                OPENSSL_buf2hexstr_ex(encoded.data(), encoded.size(), nullptr, blocks.data(),
                                      blocks.size(), '\0');
        } else {
            if (form == Form::Base64) {
                EVP_DecodeBlock(blocks.data(),
                                reinterpret_cast<const unsigned char*>(encoded.data()),
                                static_cast<int>(encoded.size()));
            } else if (form == Form::Hex) {
                // Two characters per byte, high digit first: "7f" gives 7 << 4 | 15 = 127.
                for (size_t i = 0; i < blocks.size(); ++i)
                    blocks[i] =
                        static_cast<uint8_t>(kHexValues[static_cast<uint8_t>(encoded[2 * i])] << 4 |
                                             kHexValues[static_cast<uint8_t>(encoded[2 * i + 1])]);
            }
            // Decoding has just rewritten blocks with the same bytes, so each round decrypts the
            // same input in place.
            cipher.Process(blocks.data(), blocks.size());
        }
        // Both buffers are marked as used so the compiler keeps the encoder and cipher calls.
        benchmark::DoNotOptimize(blocks.data());
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Names a pair, e.g. "text-hex/decrypt/1024"; RatioReporter matches the two sides by the "/ours"
// and "/reference" suffixes.
std::string PairName(Form form, bool encrypt, size_t size) {
    return std::string(FormName(form)) + (encrypt ? "/encrypt/" : "/decrypt/") +
           std::to_string(size);
}

void RegisterPairs() {
    for (Form form : {Form::Base64, Form::Hex, Form::Stream})
        for (bool encrypt : {true, false})
            for (size_t size : kSizes) {
                const std::string pair = PairName(form, encrypt, size);
                // The two sides of a pair are registered back to back; with random interleaving
                // their repetitions are mixed during the run.
                benchmark::RegisterBenchmark((pair + "/ours").c_str(), Ours, form, encrypt, size);
                benchmark::RegisterBenchmark((pair + "/reference").c_str(), Reference, form,
                                             encrypt, size);
            }
}

// Prints as usual and keeps each benchmark's median throughput for the table at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // With aggregates only, each benchmark arrives here as its aggregate runs; only the median's
    // bytes_per_second is kept, keyed by the full registered name.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end())
                medians_[run.run_name.function_name] = bytes->second.value;
        }
    }

    // Walks the sorted names, takes each "/ours" entry, strips the suffix and looks up the
    // matching "/reference"; a pair lacking either side, e.g. one filtered out, gets no row.
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-28s %12s %12s %7s\n", "pair (median MB/s)", "ours", "reference", "ratio");
        for (const auto& [name, ours] : medians_) {
            const std::string suffix = "/ours";
            if (name.size() < suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string pair = name.substr(0, name.size() - suffix.size());
            const auto reference = medians_.find(pair + "/reference");
            if (reference == medians_.end())
                continue;
            // Decimal MB/s; the ratio is ours over reference, so 800 MB/s against 1000 MB/s prints
            // 0.80.
            std::printf("%-28s %12.0f %12.0f %7.2f\n", pair.c_str(), ours / 1e6,
                        reference->second / 1e6, ours / reference->second);
        }
    }

  private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    // Interleaved repetitions unless the command line says otherwise: on a busy machine the
    // two sides of a pair then see the same load.
    std::vector<char*> args(argv, argv + argc);
    // Kept in named strings because args holds only pointers into them, and those must stay valid
    // while Initialize reads them.
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    std::string minTime = "--benchmark_min_time=0.05";
    // Inserted right after the program name, before the user's arguments, so the same flag given
    // again on the command line comes later and wins.
    args.insert(args.begin() + 1,
                {repetitions.data(), interleave.data(), aggregates.data(), minTime.data()});
    // Initialize takes the count by pointer and removes the flags it recognises from args.
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RegisterPairs();
    RatioReporter reporter;
    // The custom reporter prints each run as the console reporter does, then the ratio table in
    // Finalize.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
