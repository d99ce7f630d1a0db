// The logger beside spdlog, pair by pair in one process: the same 100-byte entries from 1 and
// from 8 threads through our WriteLog and through spdlog's synchronous file sink (and its
// asynchronous logger with a 1 M-slot queue), rounds interleaved; medians at the end, as
// ours / reference in entries per second (1.0 is as fast as spdlog). "callers" counts until the
// last caller returned, "on disk" until the file holds everything (our shut-down, spdlog's
// flush). Entries our logger dropped are counted from its file and reported; the rates count
// only the entries that reached the file.
// Then the memory of a burst of 3 M entries from 8 threads: the peak, and what stays after it.
// Usage: logger_pair_bench [entries per run, default 1000000]
#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "platform/program_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

// 100 bytes of ASCII, as a typical request body is logged.
const std::string kText =
    "{\"Cmd\":1,\"MessageId\":\"5f1c0e7a-93d2-4b8e-a1f0-2c6d8e4b7a19\",\"PayType\":2,\"Money\":"
    "\"12."
    "50\",\"T\":\"xxxxx\"}";

struct Figures {
    double callers = 0;  // entries per second until the last caller returned
    double onDisk = 0;   // entries per second until everything reached the file
    size_t lost = 0;
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs perThread calls of log on each of threads threads, released together; the wall time.
Clock::duration RunThreads(int threads, size_t perThread, const std::function<void()>& log) {
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            while (!go.load(std::memory_order_acquire)) {
            }
            for (size_t i = 0; i < perThread; ++i)
                log();
        });
    }
    const Clock::time_point start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& thread : pool)
        thread.join();
    return Clock::now() - start;
}

std::filesystem::path OurFolder() {
    return plat::ProgramFolder() + plat::ProgramFileName() + ".Log";
}

std::filesystem::path SpdlogFile() {
    return plat::ProgramFolder() + "spdlog-bench.log";
}

size_t CountEntries(const std::filesystem::path& folder) {
    size_t count = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(file.path(), std::ios::binary);
        const std::string body(std::istreambuf_iterator<char>(in), {});
        for (size_t at = body.find(kText); at != std::string::npos;
             at = body.find(kText, at + kText.size()))
            ++count;
    }
    return count;
}

Figures Ours(int threads, size_t entries) {
    std::filesystem::remove_all(OurFolder());
    Clock::duration callers, all;
    {
        common::IocpLogger logger(plat::SystemClock());
        callers = RunThreads(threads, entries / threads,
                             [&] { logger.WriteLog(kText, common::LogType::ltNormal); });
        const Clock::time_point drain = Clock::now();
        logger.Shutdown();
        all = callers + (Clock::now() - drain);
    }
    // Only what reached the file counts as logged.
    Figures figures;
    const size_t written = CountEntries(OurFolder());
    figures.lost = entries - written;
    figures.callers = written / Seconds(callers);
    figures.onDisk = written / Seconds(all);
    return figures;
}

std::shared_ptr<spdlog::logger> WithOurLayout(std::shared_ptr<spdlog::logger> logger) {
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%H:%M:%S:%e %v", spdlog::pattern_time_type::local, "\r\n\r\n"));
    return logger;
}

Figures Spdlog(int threads, size_t entries, bool async) {
    std::filesystem::remove(SpdlogFile());
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(SpdlogFile().string(), true);
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::logger> logger;
    if (async) {
        pool = std::make_shared<spdlog::details::thread_pool>(1 << 20, 1);
        logger = WithOurLayout(std::make_shared<spdlog::async_logger>(
            "async", sink, pool, spdlog::async_overflow_policy::block));
    } else {
        logger = WithOurLayout(std::make_shared<spdlog::logger>("sync", sink));
    }
    const Clock::duration callers =
        RunThreads(threads, entries / threads, [&] { logger->info(std::string_view(kText)); });
    const Clock::time_point drain = Clock::now();
    logger.reset();
    pool.reset();  // its thread works off the queue before it ends
    sink->flush();
    sink.reset();
    Figures figures;
    figures.callers = entries / Seconds(callers);
    figures.onDisk = entries / Seconds(callers + (Clock::now() - drain));
    return figures;
}

// The resident memory of the process in MB: now, and at its peak since ResetPeak.
double MemoryMb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::string_view(field).size(), nullptr) / 1024;
    }
    return 0;
}

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A burst of entries from 8 threads into a logger that open makes, then a pause of 2 s with
// the logger still open, then close.
void Burst(const char* name, size_t entries, const std::function<void()>& open,
           const std::function<void()>& log, const std::function<void()>& close) {
    ResetPeak();
    const double before = MemoryMb("VmRSS:");
    open();
    RunThreads(8, entries / 8, log);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double kept = MemoryMb("VmRSS:") - before;
    const double peak = MemoryMb("VmHWM:") - before;
    close();
    std::printf("%-34s peak %+7.1f MB, kept after the burst %+7.1f MB\n", name, peak, kept);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const size_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    constexpr int kRounds = 3;
    struct Pair {
        const char* name;
        int threads;
        bool async;
    };
    const Pair pairs[] = {{"1 thread, spdlog sync", 1, false},
                          {"8 threads, spdlog sync", 8, false},
                          {"8 threads, spdlog async 1M queue", 8, true}};
    std::map<std::string, std::vector<double>> ratio, ours, theirs, oursDisk, theirsDisk;
    size_t lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const Pair& pair : pairs) {
            const Figures a = Ours(pair.threads, entries);
            const Figures b = Spdlog(pair.threads, entries, pair.async);
            lost += a.lost;
            ours[pair.name].push_back(a.callers);
            theirs[pair.name].push_back(b.callers);
            oursDisk[pair.name].push_back(a.onDisk);
            theirsDisk[pair.name].push_back(b.onDisk);
        }
    }
    std::printf("%zu entries of %zu bytes per run, medians of %d rounds, entries/s\n", entries,
                kText.size(), kRounds);
    std::printf("%-34s %10s %10s %6s | %10s %10s %6s\n", "pair", "ours", "spdlog", "ratio",
                "ours disk", "spd disk", "ratio");
    for (const Pair& pair : pairs) {
        const double a = Median(ours[pair.name]), b = Median(theirs[pair.name]);
        const double ad = Median(oursDisk[pair.name]), bd = Median(theirsDisk[pair.name]);
        std::printf("%-34s %9.0fk %9.0fk %6.2f | %9.0fk %9.0fk %6.2f\n", pair.name, a / 1000,
                    b / 1000, a / b, ad / 1000, bd / 1000, ad / bd);
    }
    std::printf("entries our logger dropped in all runs: %zu\n", lost);

    constexpr size_t kBurst = 3000000;
    std::filesystem::remove_all(OurFolder());
    std::unique_ptr<common::IocpLogger> ourLogger;
    Burst(
        "ours, 3 M entries from 8 threads", kBurst,
        [&] { ourLogger = std::make_unique<common::IocpLogger>(plat::SystemClock()); },
        [&] { ourLogger->WriteLog(kText, common::LogType::ltNormal); }, [&] { ourLogger.reset(); });
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::logger> spdLogger;
    Burst(
        "spdlog async, the same", kBurst,
        [&] {
            auto sink =
                std::make_shared<spdlog::sinks::basic_file_sink_mt>(SpdlogFile().string(), true);
            pool = std::make_shared<spdlog::details::thread_pool>(1 << 20, 1);
            spdLogger = WithOurLayout(std::make_shared<spdlog::async_logger>(
                "async", sink, pool, spdlog::async_overflow_policy::block));
        },
        [&] { spdLogger->info(std::string_view(kText)); },
        [&] {
            spdLogger.reset();
            pool.reset();
        });
    std::filesystem::remove_all(OurFolder());
    std::filesystem::remove(SpdlogFile());
    return 0;
}
