// Runs the registered Google Benchmark benchmarks with their repetitions
// interleaved at random (--benchmark_enable_random_interleaving) and keeps each
// benchmark's medians. On a shared, busy machine drift then touches every
// contender alike, and a repetition that lost the processor is an outlier the
// median ignores. `groups`, filters of benchmark names (by default the
// program's --benchmark_filter), run one after another, each interleaved within
// itself. The program's other Google Benchmark flags are honoured.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

struct Median {
    double ns = 0;                           // real time per iteration
    std::map<std::string, double> counters;  // each counter's median
};

inline std::map<std::string, Median> runInterleaved(int argc, char** argv,
                                                    std::vector<std::string> groups = {}) {
    class Collector : public benchmark::BenchmarkReporter {
      public:
        std::map<std::string, Median> medians;
        bool ReportContext(const Context& /*context*/) override { return true; }
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& run : runs) {
                if (run.aggregate_name != "median") continue;
                Median& median = medians[run.run_name.function_name];
                median.ns = run.GetAdjustedRealTime();
                for (const auto& [name, counter] : run.counters) median.counters[name] = counter;
            }
        }
    };
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, interleave);  // a flag of the caller's comes later and wins
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (groups.empty()) groups.push_back(benchmark::GetBenchmarkFilter());
    Collector collector;
    for (const std::string& group : groups) benchmark::RunSpecifiedBenchmarks(&collector, group);
    return collector.medians;
}

}  // namespace bench
