// The record code form against nlohmann-json on the same account snapshot, and the scramble
// against zlib's crc32 on the same buffer.
//
//   Scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release
//   build-release/bin/RecordBench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//
// Code and Json benchmarks of one direction handle the same data: their times compare directly.
// "cycles/byte" uses the measured clock of the core (see ClockHz). The scramble's serial chain is
// 6 cycles a byte (multiply 3, add 1, fold 2); unscrambling adds the code byte's 5.

#include "dvCrypt.h"
#include "dvRecord.h"
#include "dvRecordFormat.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char* const kNames[] = {"Çağrı", "Şükrü", "Gülşen", "İsmail", "Öznur", "Ayşe", "Ümit", "Ilgın"};
const char* const kCities[] = {"İstanbul", "Ankara", "İzmir", "Eskişehir", "Muğla", "Çanakkale"};

std::string Join(std::initializer_list<std::string_view> aPieces) {
    std::string out;
    for (std::string_view piece : aPieces)
        out += piece;
    return out;
}

// The account snapshot of a large customer: users, customers, servers with their users.
TRtcRecord Snapshot() {
    TRtcRecord snapshot;
    TRtcRecord& license = snapshot.NewRecord("license");
    license.setInteger("error", 0);
    TRtcArray& users = license.NewArray("users");
    for (int i = 0; i < 400; ++i) {
        TRtcRecord& user = users.NewRecord(static_cast<size_t>(i));
        user.setInteger("i", 1000 + i);
        user.setText("n", Join({kNames[i % 8], " ", kNames[(i + 3) % 8], "oğlu"}));
        user.setString("m", Join({"user", std::to_string(i), "@example.com.tr"}));
        user.setInteger("r", i % 4);
        user.setBoolean("a", i % 7 != 0);
        user.setDateTime("c", 44000 + i * 1.37);
        user.setDateTime("u", 45000 + i * 0.731);
    }
    TRtcArray& customers = license.NewArray("customers");
    for (int i = 0; i < 100; ++i) {
        TRtcRecord& customer = customers.NewRecord(static_cast<size_t>(i));
        customer.setInteger("i", 50 + i);
        customer.setText("n", Join({kCities[i % 6], " Bilişim Hizmetleri Ltd. Şti."}));
        customer.setString("p", Join({"+90 212 555 ", std::to_string(1000 + i)}));
        customer.setText("a", Join({kCities[(i + 2) % 6], ", Atatürk Cad. No: ", std::to_string(i)}));
        customer.setDateTime("c", 43000.25 + i);
    }
    TRtcArray& servers = license.NewArray("servers");
    for (int i = 0; i < 2000; ++i) {
        TRtcRecord& server = servers.NewRecord(static_cast<size_t>(i));
        server.setInteger("i", 70000 + i);
        server.setString("c", Join({"SRV", std::to_string(100000 + i)}));
        server.setString("k", Join({"K", std::to_string(i * 7919 % 100000), "x-Qz", std::to_string(i)}));
        server.setInteger("p", 27400);
        server.setInteger("p2", 8080 + i % 10);
        server.setText("n", Join({kCities[i % 6], " şubesi sunucusu ", std::to_string(i)}));
        server.setText("d", "Müşteri hizmetleri ve çağrı merkezi");
        server.setDateTime("c", 44500.5 + i * 0.25);
        server.setCardinal("f", static_cast<uint32_t>(i * 2654435761u));
        TRtcArray& serverUsers = server.NewArray("users");
        for (int j = 0; j < 3; ++j) {
            TRtcRecord& serverUser = serverUsers.NewRecord(static_cast<size_t>(j));
            serverUser.setInteger("u", 1000 + (i + j) % 400);
            serverUser.setCardinal("r", static_cast<uint32_t>(j + 1));
            serverUser.setText("n", kNames[(i + j) % 8]);
        }
    }
    return snapshot;
}

// The same data as plain JSON, as an API serving it would carry it.
nlohmann::json PlainJson(const TRtcValue& aValue) {
    switch (aValue.isType()) {
    case rtc_Record: {
        nlohmann::json out = nlohmann::json::object();
        const TRtcRecord& record = *aValue.asRecord();
        for (size_t i = 0; i < record.FieldCount(); ++i)
            out[record.FieldName(i)] = PlainJson(record.FieldValue(i));
        return out;
    }
    case rtc_Array: {
        nlohmann::json out = nlohmann::json::array();
        const TRtcArray& array = *aValue.asArray();
        for (size_t i = 0; i < array.Count(); ++i)
            out.push_back(PlainJson(*array.Find(i)));
        return out;
    }
    case rtc_Boolean:
        return aValue.asBoolean();
    case rtc_Integer:
    case rtc_Cardinal:
    case rtc_LargeInt:
        return aValue.asLargeInt();
    default:
        return aValue.asString();
    }
}

const TRtcRecord& TheSnapshot() {
    static const TRtcRecord snapshot = Snapshot();
    return snapshot;
}

const std::string& TheCode() {
    static const std::string code = TheSnapshot().toCode();
    return code;
}

const nlohmann::json& TheJson() {
    static const nlohmann::json json = [] {
        TRtcValue value;
        value.setRecord(TheSnapshot());
        return PlainJson(value);
    }();
    return json;
}

const std::string& TheJsonText() {
    static const std::string text = TheJson().dump();
    return text;
}

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The clock the core runs at (the nominal one in /proc/cpuinfo may differ under turbo or in a
// virtual machine): a chain of dependent additions takes one cycle each. Best of three.
double MeasureClockHz() {
#if defined(__x86_64__)
    constexpr uint64_t kAdds = 200'000'000;
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        uint64_t value = 0;
        const double start = ThreadSeconds();
        for (uint64_t i = 0; i < kAdds; i += 4)
            asm volatile("add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0" : "+r"(value) : "r"(i));
        best = std::max(best, static_cast<double>(kAdds) / (ThreadSeconds() - start));
    }
    return best;
#else
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("cpu MHz", 0) == 0)
            return std::stod(line.substr(line.find(':') + 1)) * 1e6;
    return 0;
#endif
}

// The fastest repetition: the one least disturbed by other work on the machine.
double Fastest(const std::vector<double>& aTimes) {
    return *std::min_element(aTimes.begin(), aTimes.end());
}

double ClockHz() {
    static const double hz = MeasureClockHz();
    return hz;
}

const bool kClockShown = [] {
    benchmark::AddCustomContext("measured clock (MHz)", std::to_string(static_cast<int>(ClockHz() / 1e6)));
    return true;
}();

// Runs aBody once an iteration; reports bytes per second and clock cycles per byte of CPU time.
template <class TBody>
void Measure(benchmark::State& aState, size_t aBytes, TBody aBody) {
    const double start = ThreadSeconds();
    for (auto _ : aState)
        aBody();
    const double seconds = ThreadSeconds() - start;
    const double bytes = static_cast<double>(aState.iterations()) * static_cast<double>(aBytes);
    aState.SetBytesProcessed(static_cast<int64_t>(bytes));
    if (ClockHz() > 0 && bytes > 0)
        aState.counters["cycles/byte"] = seconds * ClockHz() / bytes;
}

void BM_CodeWrite(benchmark::State& aState) {
    const TRtcRecord& snapshot = TheSnapshot();
    Measure(aState, TheCode().size(), [&] { benchmark::DoNotOptimize(snapshot.toCode()); });
}
BENCHMARK(BM_CodeWrite)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_JsonDump(benchmark::State& aState) {
    const nlohmann::json& json = TheJson();
    Measure(aState, TheJsonText().size(), [&] { benchmark::DoNotOptimize(json.dump()); });
}
BENCHMARK(BM_JsonDump)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_CodeRead(benchmark::State& aState) {
    const std::string& code = TheCode();
    Measure(aState, code.size(), [&] { benchmark::DoNotOptimize(TRtcRecord::FromCode(code)); });
}
BENCHMARK(BM_CodeRead)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_JsonParse(benchmark::State& aState) {
    const std::string& text = TheJsonText();
    Measure(aState, text.size(), [&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); });
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

std::string Buffer() {
    std::string buffer = TheCode();
    buffer.resize(1 << 20, 'x');
    return buffer;
}

// One scrambler continuing its stream over the buffer, as a gateway channel does.
void BM_Scramble(benchmark::State& aState, bool aUnscramble) {
    std::string buffer = Buffer();
    TRtcCrypt crypt;
    crypt.SetKey("qx5203tv");
    Measure(aState, buffer.size(), [&] {
        if (aUnscramble)
            crypt.DeCrypt(buffer);
        else
            crypt.Crypt(buffer);
        benchmark::ClobberMemory();
    });
}
BENCHMARK_CAPTURE(BM_Scramble, scramble, false)->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(BM_Scramble, unscramble, true)->ComputeStatistics("min", Fastest);

void BM_Crc32(benchmark::State& aState) {
    const std::string buffer = Buffer();
    Measure(aState, buffer.size(), [&] {
        benchmark::DoNotOptimize(
            crc32(0, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(buffer.size())));
    });
}
BENCHMARK(BM_Crc32)->ComputeStatistics("min", Fastest);

} // namespace
