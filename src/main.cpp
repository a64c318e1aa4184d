// reljoin INPUT REPORT: reads the command line and the relations of INPUT,
// joins the relations the command names, and writes the report to REPORT.
// Silent on success; a failure is one line on standard error and exit status
// 1 (usage) or 2 (anything else), and leaves no report that looks complete.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "line_reader.h"
#include "relacio.h"

namespace {

int Fail(const std::string& path, const std::string& message, std::size_t line = 0) {
  std::string text = "reljoin: " + path;
  if (line > 0) text += ":" + std::to_string(line);
  text += ": " + message + "\n";
  std::fputs(text.c_str(), stderr);
  return 2;
}

std::string Reason(int error, const char* fallback) { return error != 0 ? std::strerror(error) : fallback; }

int ReaderFailure(const std::string& path, const LineReader& reader) {
  switch (reader.failure()) {
    case LineReader::Failure::kLineTooLong:
      return Fail(path, "line longer than " + std::to_string(kMaxLine) + " bytes", reader.LineNumber());
    case LineReader::Failure::kReadFailed:
      return Fail(path, Reason(reader.failureErrno(), "read error"));
    case LineReader::Failure::kNone:
      break;
  }
  return Fail(path, "no command line: the file holds no non-blank line");
}

int Run(const std::string& inputPath, const std::string& reportPath) {
  std::error_code ec;
  if (std::filesystem::is_directory(inputPath, ec))
    return Fail(inputPath, std::make_error_code(std::errc::is_a_directory).message());
  errno = 0;
  std::ifstream in(inputPath, std::ios::binary);
  if (!in) return Fail(inputPath, Reason(errno, "cannot open"));

  LineReader reader(in);
  std::string command;
  if (!ReadCommand(reader, command)) return ReaderFailure(inputPath, reader);
  const std::vector<Relacio> relations = LoadAll(reader);
  if (reader.failure() != LineReader::Failure::kNone) return ReaderFailure(inputPath, reader);
  in.close();
  const std::vector<std::string> names = ParseCommand(command);

  // Nothing above touches the report. The last join is made while the report
  // is written, so a failure from here on leaves the report empty.
  errno = 0;
  std::ofstream out(reportPath, std::ios::trunc);
  if (!out) return Fail(reportPath, Reason(errno, "cannot create"));
  auto discard = [&] {
    out.close();
    std::filesystem::resize_file(reportPath, 0, ec);
  };
  try {
    WriteReport(out, command, relations, names);
  } catch (...) {
    discard();
    throw;
  }
  out.close();
  if (!out) {
    const std::string reason = Reason(errno, "write error");
    discard();
    return Fail(reportPath, reason);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: reljoin INPUT REPORT\n", stderr);
    return 1;
  }
  try {
    return Run(argv[1], argv[2]);
  } catch (const std::bad_alloc&) {
    return Fail(argv[1], "out of memory");
  } catch (const std::length_error& e) {
    return Fail(argv[1], e.what());
  }
}
