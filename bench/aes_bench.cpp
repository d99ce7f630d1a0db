// Text envelope round trip (encrypt then decrypt) at the sizes the HTTP bodies and page texts
// reach, in both text forms.
#include <benchmark/benchmark.h>

#include "common/aes.h"

namespace {

void TextEnvelopeRoundTrip(benchmark::State& state, bool base64) {
    const auto size = static_cast<size_t>(state.range(0));
    plat::AnsiString text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(' ' + i % 95);
    const plat::AnsiString key = "K7pQ2xV9mW4rT1z";
    for (auto _ : state) {
        auto sealed = common::AesEncryptText(text, key, common::KeySize::ks128, base64);
        auto plain = common::AesDecryptText(sealed, key, common::KeySize::ks128, base64);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_TextEnvelopeBase64(benchmark::State& state) {
    TextEnvelopeRoundTrip(state, true);
}
void BM_TextEnvelopeHex(benchmark::State& state) {
    TextEnvelopeRoundTrip(state, false);
}

BENCHMARK(BM_TextEnvelopeBase64)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_TextEnvelopeHex)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
