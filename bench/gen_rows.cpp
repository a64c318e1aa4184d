// gen_rows N FOLDER [csv]: the data of bench/gen.py for N rows per relation,
// fast enough for 10^8 rows: FOLDER/input.txt (join(PARTS, SUPPLY), PARTS(pid,
// pname, weight), SUPPLY(sid, pid, qty)) and, with "csv", parts.csv and
// supply.csv for the other tools. The same distributions as gen.py (pid from
// 1..N/1.5 and 1..1.05*N/1.5, a repeat of an earlier row every 1000 rows),
// not the same rows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::uint64_t Mix(std::uint64_t x) {  // splitmix64: row i's values come from Mix(seed + i)
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

class Out {
 public:
  explicit Out(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
    if (!file_) std::perror(path.c_str()), std::exit(1);
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  ~Out() { std::fclose(file_); }
  void Put(const char* text) { std::fputs(text, file_); }

 private:
  std::FILE* file_;
};

const char* const kNames[] = {"bolt", "nut", "washer", "screw", "rivet", "pin", "gear", "cam"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return std::fputs("usage: gen_rows N FOLDER [csv]\n", stderr), 2;
  const std::uint64_t n = std::strtoull(argv[1], nullptr, 10);
  const std::string folder = argv[2];
  const bool csv = argc > 3 && std::string(argv[3]) == "csv";
  const std::uint64_t keys = n * 2 / 3 > 0 ? n * 2 / 3 : 1;
  Out input(folder + "/input.txt");
  std::vector<Out*> csvs;
  if (csv) csvs = {new Out(folder + "/parts.csv"), new Out(folder + "/supply.csv")};

  input.Put("join(PARTS, SUPPLY)\n\nPARTS(pid int, pname char(20), weight int)\n");
  if (csv) csvs[0]->Put("pid,pname,weight\n");
  char line[128], row[128];
  for (std::uint64_t i = 0; i < n; ++i) {
    // Every 1000th row repeats an earlier one.
    const std::uint64_t r = i % 1000 == 999 ? Mix(i) % i : i;
    const std::uint64_t h = Mix(r);
    const std::uint64_t pid = 1 + h % keys;
    std::snprintf(row, sizeof row, "%llu,%s%llu,%llu", static_cast<unsigned long long>(pid), kNames[(h >> 40) % 8],
                  static_cast<unsigned long long>(pid % 1000), static_cast<unsigned long long>(1 + (h >> 20) % 500));
    std::snprintf(line, sizeof line, "%llu, %s%llu, %llu\n", static_cast<unsigned long long>(pid),
                  kNames[(h >> 40) % 8], static_cast<unsigned long long>(pid % 1000),
                  static_cast<unsigned long long>(1 + (h >> 20) % 500));
    input.Put(line);
    if (csv) csvs[0]->Put((std::string(row) + "\n").c_str());
  }
  input.Put("\nSUPPLY(sid int, pid int, qty int)\n");
  if (csv) csvs[1]->Put("sid,pid,qty\n");
  const std::uint64_t supplyKeys = keys * 105 / 100;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t r = i % 1000 == 999 ? Mix(~i) % i : i;
    const std::uint64_t h = Mix(~r);
    std::snprintf(row, sizeof row, "%llu,%llu,%llu", static_cast<unsigned long long>(r + 1),
                  static_cast<unsigned long long>(1 + h % supplyKeys), static_cast<unsigned long long>(1 + (h >> 32) % 99));
    std::snprintf(line, sizeof line, "%llu, %llu, %llu\n", static_cast<unsigned long long>(r + 1),
                  static_cast<unsigned long long>(1 + h % supplyKeys), static_cast<unsigned long long>(1 + (h >> 32) % 99));
    input.Put(line);
    if (csv) csvs[1]->Put((std::string(row) + "\n").c_str());
  }
  for (Out* out : csvs) delete out;
  return 0;
}
