// What every system shares; the calls themselves are in platform_posix.cc,
// platform_windows.cc, and platform_standard.cc for a system that is neither
// (or a build with RELJOIN_STANDARD_ONLY), of which each build compiles one.
#include "port/platform.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

std::pair<std::uint64_t, std::uint64_t> RandomKey() {
  try {
    std::random_device device;
    auto word = [&device] { return (std::uint64_t{device()} << 32) ^ device(); };
    return {word(), word()};
  } catch (const std::exception&) {
    // No random source: the clock and an address are what is left. Even a
    // known key costs no more than O(log n) per lookup (base/hashing.h).
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto place = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&now));
    return {now * 0x9E3779B97F4A7C15ULL, place ^ (now >> 17)};
  }
}

std::string ErrorText(int error) { return std::strerror(error); }

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept {
  if (this != &other) {
    int ignored;
    if (IsOpen()) Close(&ignored);
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

SystemFile::~SystemFile() {
  int ignored;
  if (IsOpen()) Close(&ignored);
}
