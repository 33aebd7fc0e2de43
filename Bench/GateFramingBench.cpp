// StringCrc32 against zlib's crc32 over the same bytes, and the check-coded integer rates.

#include "dvCRC32.h"
#include "dvGateConst.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <string_view>

namespace {

// Realistic texts: ASCII (e-mail addresses, keys, code form) and Turkish (user texts, names).
std::string AsciiText(size_t aSize) {
    // Repeats the ASCII sample and cuts it to aSize bytes; every byte is one character, so the cut
    // never splits one.
    static constexpr char kSample[] = "user.name@example.com;key=5A0C33F1;code=Dravelo Server 27400 ";
    std::string text;
    while (text.size() < aSize)
        text += kSample;
    text.resize(aSize);
    return text;
}

std::string TurkishText(size_t aSize) {
    static constexpr std::string_view kSample =
        "Şifre değiştirildi; Kurulum Sihirbazı güncelleme İndiriliyor. ";
    std::string text;
    // Walks the sample over and over, wrapping i back to its start, and appends whole UTF-8
    // characters until the next one would pass aSize.
    for (size_t i = 0;; i = (i + 1) % kSample.size()) {
        const auto lead = static_cast<unsigned char>(kSample[i]);
        if (lead >= 0x80 && lead < 0xC0)
            continue; // whole characters only
        // The lead byte gives the UTF-8 length: below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, else four.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (text.size() + length > aSize)
            break;
        text += kSample.substr(i, length);
    }
    // When a multi-byte character did not fit, the bytes left over are filled with 'a', so the
    // text is exactly aSize bytes.
    text.resize(aSize, 'a');
    return text;
}

void BM_StringCrc32_Ascii(benchmark::State& aState) {
    const std::string text = AsciiText(aState.range(0));
    for (auto _ : aState)
        benchmark::DoNotOptimize(StringCrc32(text));
    // Bytes per iteration times iterations lets the report show a throughput for each size.
    aState.SetBytesProcessed(int64_t(aState.iterations()) * text.size());
}

void BM_StringCrc32_Turkish(benchmark::State& aState) {
    const std::string text = TurkishText(aState.range(0));
    for (auto _ : aState)
        benchmark::DoNotOptimize(StringCrc32(text));
    aState.SetBytesProcessed(int64_t(aState.iterations()) * text.size());
}

void BM_ZlibCrc32(benchmark::State& aState) {
    const std::string text = AsciiText(aState.range(0));
    for (auto _ : aState)
        benchmark::DoNotOptimize(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()),
                                       static_cast<uInt>(text.size())));
    aState.SetBytesProcessed(int64_t(aState.iterations()) * text.size());
}

void BM_crcInt2Array(benchmark::State& aState) {
    uint32_t value = 0;
    for (auto _ : aState) {
        benchmark::DoNotOptimize(crcInt2Array(value));
        // The AND keeps every value at or below GATE_CRC_INT_MAX while it still changes from one
        // iteration to the next.
        value = (value + 0x9E37) & GATE_CRC_INT_MAX;
    }
    aState.SetItemsProcessed(aState.iterations());
}

void BM_crcInt2Bytes(benchmark::State& aState) {
    uint32_t value = 0;
    for (auto _ : aState) {
        benchmark::DoNotOptimize(crcInt2Bytes(value));
        value = (value + 0x9E37) & GATE_CRC_INT_MAX;
    }
    aState.SetItemsProcessed(aState.iterations());
}

void BM_crcBytes2Int(benchmark::State& aState) {
    // Encodes 4096 values up front, so only the decoding is timed, and it cycles through varied
    // inputs.
    std::vector<std::array<uint8_t, 4>> coded;
    for (uint32_t v = 0; v < 4096; ++v)
        coded.push_back(crcInt2Array(v * 4093));
    size_t i = 0;
    for (auto _ : aState) {
        benchmark::DoNotOptimize(crcBytes2Int(coded[i], 0));
        // 4096 is a power of two, so the AND wraps i back to 0 after index 4095.
        i = (i + 1) & 4095;
    }
    aState.SetItemsProcessed(aState.iterations());
}

} // namespace

// Each CRC benchmark runs at 8 bytes, 1 KiB and 1 MiB.
BENCHMARK(BM_StringCrc32_Ascii)->Arg(8)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_StringCrc32_Turkish)->Arg(8)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_ZlibCrc32)->Arg(8)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_crcInt2Array);
BENCHMARK(BM_crcInt2Bytes);
BENCHMARK(BM_crcBytes2Int);
