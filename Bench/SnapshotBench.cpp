// Merging account snapshots of large customers: a fresh snapshot into an empty one, and the same
// snapshot again into one that holds it, at 1 000, 10 000 and 50 000 servers (with as many server
// users, a quarter as many users, each linked to one of a hundredth as many customers).
//
//   Scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release
//   build-release/bin/SnapshotBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// "servers/s" should stay about the same from size to size: merging is linear. Memory comes from
// counting the program's allocations: "held_MB" is what a merged snapshot keeps, "alloc_MB" what
// one merge allocates on the way (freed or kept).

#include "dvGateLicense.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// gLiveBytes is what is held now and goes down on delete. gAllocatedBytes only grows. Both count
// malloc_usable_size, which can be more than the size asked for, so the figures are what the
// allocator really gives out.
std::atomic<int64_t> gLiveBytes = 0;
std::atomic<int64_t> gAllocatedBytes = 0;

// Throwing on a null block keeps the rule that a plain operator new never returns null.
void* Counted(void* aBlock) {
    if (!aBlock)
        throw std::bad_alloc();
    const auto size = static_cast<int64_t>(malloc_usable_size(aBlock));
    gLiveBytes += size;
    gAllocatedBytes += size;
    return aBlock;
}

// Subtracts the same usable size that Counted added, so a freed block leaves gLiveBytes where it
// was before its allocation. A null pointer passed to delete changes nothing.
void Uncount(void* aBlock) {
    if (aBlock)
        gLiveBytes -= static_cast<int64_t>(malloc_usable_size(aBlock));
}

} // namespace

// Replacing the global operators sends every plain and array new and delete in the program through
// the counters, including those made by the benchmark library.
void* operator new(size_t aSize) {
    return Counted(std::malloc(aSize));
}
void* operator new[](size_t aSize) {
    return Counted(std::malloc(aSize));
}
void operator delete(void* aBlock) noexcept {
    Uncount(aBlock);
    std::free(aBlock);
}
void operator delete[](void* aBlock) noexcept {
    Uncount(aBlock);
    std::free(aBlock);
}
// The sized forms ignore the given size and uncount the usable size, to match what Counted added.
void operator delete(void* aBlock, size_t) noexcept {
    Uncount(aBlock);
    std::free(aBlock);
}
void operator delete[](void* aBlock, size_t) noexcept {
    Uncount(aBlock);
    std::free(aBlock);
}

namespace {

constexpr double kMB = 1024.0 * 1024.0;

// Uses the current count as the index, so records are appended in order 0, 1, 2 and so on.
TRtcRecord& Append(TRtcArray& aItems) {
    return aItems.NewRecord(aItems.Count());
}

// Every record gets an "lr" sub-record whose dates are derived from its id. For example, id
// 3000005 gives c = 44000.5 + 3000.005.
void PutInfo(TRtcRecord& aRec, uint32_t aId) {
    TRtcRecord& info = aRec.NewRecord("lr");
    info.setCardinal("i", aId);
    info.setCardinal("n", 1);
    info.setDateTime("c", 44000.5 + aId * 0.001);
    info.setDateTime("u", 45000.25 + aId * 0.001);
}

// For 10 000 servers this builds 2 500 users, 100 customers, 2 500 customer links and 10 000
// server users. std::max keeps at least one user and one customer, so the i % customers and i %
// users below never divide by zero (20 servers would give 0 customers without it).
TRtcRecord Snapshot(int aServers) {
    const int users = std::max(1, aServers / 4);
    const int customers = std::max(1, aServers / 100);
    TRtcRecord snapshot;
    TRtcArray& userItems = snapshot.NewArray("u");
    for (int i = 0; i < users; ++i) {
        TRtcRecord& user = Append(userItems);
        PutInfo(user, 1 + i);
        user.setWideString("n", "Çağrı");
        user.setWideString("s", "Yılmazoğlu " + std::to_string(i));
        user.setWideString("e", "user" + std::to_string(i) + "@musteri.com.tr");
        user.setWideString("cp", "+90 532 555 " + std::to_string(1000 + i % 9000));
    }
    TRtcArray& customerItems = snapshot.NewArray("c");
    for (int i = 0; i < customers; ++i) {
        TRtcRecord& customer = Append(customerItems);
        PutInfo(customer, 1000000 + i);
        customer.setWideString("c", "MUSTERI-" + std::to_string(i));
        customer.setWideString("t", "İstanbul Bilişim Hizmetleri Ltd. Şti. " + std::to_string(i));
        customer.setWideString("a", "Atatürk Cad. No: " + std::to_string(i));
    }
    TRtcArray& customerUsers = snapshot.NewArray("cu");
    for (int i = 0; i < users; ++i) {
        TRtcRecord& link = Append(customerUsers);
        PutInfo(link, 2000000 + i);
        // Points at a customer by the id that PutInfo gave it (1000000 + index), spreading the
        // users over the customers in turn.
        link.setCardinal("c", 1000000 + i % customers);
        link.setCardinal("u", 1 + i);
        link.setBoolean("a", true);
        link.setInteger("t", lcutAdmin);
    }
    TRtcArray& servers = snapshot.NewArray("s");
    for (int i = 0; i < aServers; ++i) {
        TRtcRecord& server = Append(servers);
        PutInfo(server, 3000000 + i);
        server.setLargeInt("idc", 1000000 + i % customers);
        server.setWideString("ca", "Şube sunucusu " + std::to_string(i));
        server.setWideString("c", "SRV-" + std::to_string(100000 + i));
        server.setWideString("k", "K" + std::to_string(i * 7919 % 100000) + "x-Qz");
        server.setInteger("p", 27400);
        server.setInteger("p2", 8080);
        server.setWideString("v", "3.1.0." + std::to_string(i % 50));
        server.setWideString("dn", "SUNUCU-" + std::to_string(i));
        server.setInteger("o", 2);
        server.setInteger("ot", 5);
        server.setWideString("on", "Windows Server 2019");
        TRtcRecord& ip = server.NewRecord("ipl").NewArray("l").NewRecord(0);
        ip.setString("a", "10.0." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250));
        ip.setString("s", "255.255.255.0");
    }
    TRtcArray& serverUsers = snapshot.NewArray("su");
    for (int i = 0; i < aServers; ++i) {
        TRtcRecord& link = Append(serverUsers);
        PutInfo(link, 4000000 + i);
        // Links server i, by its id 3000000 + i, to user 1 + i % users.
        link.setCardinal("is", 3000000 + i);
        link.setCardinal("iu", 1 + i % users);
        link.setBoolean("a", true);
        link.setInteger("ut", lcutUser);
    }
    return snapshot;
}

// Items are iterations times servers, which gives the servers-per-second rate. held and alloc come
// from the last measured merge.
void Report(benchmark::State& aState, int aServers, int64_t aHeld, int64_t aAllocated) {
    aState.SetItemsProcessed(aState.iterations() * aServers);
    aState.counters["held_MB"] = static_cast<double>(aHeld) / kMB;
    aState.counters["alloc_MB"] = static_cast<double>(aAllocated) / kMB;
}

void BM_MergeFresh(benchmark::State& aState) {
    const int servers = static_cast<int>(aState.range(0));
    const TRtcRecord snapshot = Snapshot(servers);
    int64_t held = 0;
    int64_t allocated = 0;
    for (auto _ : aState) {
        // The empty license is made and both counters are read with the timer paused, so only the
        // merge is timed and only its allocations fall between the two readings.
        aState.PauseTiming();
        auto license = std::make_unique<TdvLicense>();
        const int64_t liveBefore = gLiveBytes;
        const int64_t allocatedBefore = gAllocatedBytes;
        aState.ResumeTiming();
        benchmark::DoNotOptimize(license->fromRtcRecord(snapshot));
        aState.PauseTiming();
        // Bytes still live after the merge are what the license keeps. allocated also counts
        // temporaries the merge freed again.
        held = gLiveBytes - liveBefore;
        allocated = gAllocatedBytes - allocatedBefore;
        if (license->Servers()->Count() != servers)
            aState.SkipWithError("servers missing");
        // The license is destroyed while paused, so freeing it adds neither time nor counts to the
        // next iteration.
        license.reset();
        aState.ResumeTiming();
    }
    Report(aState, servers, held, allocated);
}

void BM_MergeUnchanged(benchmark::State& aState) {
    const int servers = static_cast<int>(aState.range(0));
    const TRtcRecord snapshot = Snapshot(servers);
    TdvLicense license;
    const int64_t liveBefore = gLiveBytes;
    // The first merge, outside the loop, fills the license. held is measured once from it, and
    // each timed merge then repeats the same snapshot into a license that already holds it.
    license.fromRtcRecord(snapshot);
    const int64_t held = gLiveBytes - liveBefore;
    int64_t allocated = 0;
    for (auto _ : aState) {
        const int64_t allocatedBefore = gAllocatedBytes;
        benchmark::DoNotOptimize(license.fromRtcRecord(snapshot));
        // Measures what a merge of unchanged data still allocates. The last iteration's value is
        // reported.
        allocated = gAllocatedBytes - allocatedBefore;
    }
    // Checks server users as well, since a repeated merge must keep both arrays complete.
    if (license.Servers()->Count() != servers || license.ServerUsers()->Count() != servers)
        aState.SkipWithError("records missing");
    Report(aState, servers, held, allocated);
}

// Real time is reported because it is wall time that the paused setup and teardown are kept out
// of.
BENCHMARK(BM_MergeFresh)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeUnchanged)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
