// Join of two relations of N rows each sharing one column, about one to two
// matches per left row (the shape bench/gen.py writes for the whole tool).
// Prints time per size and a fitted growth: linear means about O(N).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "join/join.h"
#include "relacio.h"

namespace {

Relacio Parts(std::size_t n, std::mt19937_64& random) {
  Relacio r;
  r.name = "PARTS";
  r.columns = {{"pid", "int"}, {"pname", "char(20)"}, {"weight", "int"}};
  const std::size_t keys = n * 2 / 3;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string pid = std::to_string(1 + random() % keys);
    r.rows.push_back({pid, "part-" + pid + "-" + std::to_string(random() % 1000), std::to_string(random() % 500)});
  }
  return r;
}

Relacio Supply(std::size_t n, std::mt19937_64& random) {
  Relacio r;
  r.name = "SUPPLY";
  r.columns = {{"sid", "int"}, {"pid", "int"}, {"qty", "int"}};
  const std::size_t keys = n * 7 / 10;
  for (std::size_t i = 0; i < n; ++i)
    r.rows.push_back({std::to_string(i + 1), std::to_string(1 + random() % keys), std::to_string(random() % 100)});
  return r;
}

void BM_Join(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::mt19937_64 random(42);
  const Relacio left = Parts(n, random);
  const Relacio right = Supply(n, random);
  std::size_t rows = 0;
  for (auto _ : state) {
    Relacio result = left.Join(right);
    rows = result.rows.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["result_rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(2 * n), benchmark::Counter::kIsIterationInvariantRate);
  state.SetComplexityN(state.range(0));
}

// n distinct keys a side, every one matching: with the keyed hash, and with a
// hash that gives every key the same value, as keys chosen against a known
// hash would. The second shows the bound on the work, not a usual case.
void JoinDistinctKeys(benchmark::State& state, const Hasher* hasher) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Relacio left, right;
  left.columns = {{"k", "int"}, {"v", "int"}};
  right.columns = {{"w", "int"}, {"k", "int"}};
  for (std::size_t i = 0; i < n; ++i) {
    left.rows.push_back({"key" + std::to_string(i), std::to_string(i % 100)});
    right.rows.push_back({std::to_string(i % 1000), "key" + std::to_string(n - 1 - i)});
  }
  JoinOptions options;
  options.hasher = hasher;
  for (auto _ : state) benchmark::DoNotOptimize(JoinWith(left, right, options));
}

void BM_JoinDistinctKeys(benchmark::State& state) { JoinDistinctKeys(state, nullptr); }

void BM_JoinCollidingKeys(benchmark::State& state) {
  const Hasher colliding = Hasher::Colliding();
  JoinDistinctKeys(state, &colliding);
}

}  // namespace

BENCHMARK(BM_JoinDistinctKeys)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinCollidingKeys)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Join)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(1000000)
    ->Arg(2000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
