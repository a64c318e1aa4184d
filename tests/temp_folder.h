/*
 * Gives a test its own directory on disk, tied to a TempFolder object's lifetime, and reads and
 * writes whole files as raw bytes.
 */
#ifndef RELJOIN_TEMP_FOLDER_H
#define RELJOIN_TEMP_FOLDER_H

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

inline std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps CR LF intact on Windows; a file that cannot be opened reads as empty text.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream closes at the semicolon, so the text can be read back on return.
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder for one test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    // False means the name already exists, so another number is drawn; other errors throw.
    do path_ = std::filesystem::temp_directory_path() / ("reljoin-test-" + std::to_string(random()));
    while (!std::filesystem::create_directory(path_));
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy's destructor would remove the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  std::size_t Files() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
  }

 private:
  std::filesystem::path path_;
};

#endif  // RELJOIN_TEMP_FOLDER_H
