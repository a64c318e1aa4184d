// reljoin INPUT REPORT: reads the command line and the relations of INPUT,
// joins the relations the command names, and writes the report to REPORT.
// Silent on success; a failure is one line on standard error and exit status
// 1 (usage) or 2 (anything else), and leaves the previous report as it was.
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
#include "platform.h"
#include "printer.h"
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
  return Fail(path, "read error");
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
  if (!ReadCommand(reader, command)) {
    if (reader.failure() != LineReader::Failure::kNone) return ReaderFailure(inputPath, reader);
    return Fail(inputPath, "no command line: the file holds no non-blank line");
  }
  const std::vector<Relacio> relations = LoadAll(reader);
  if (reader.failure() != LineReader::Failure::kNone) return ReaderFailure(inputPath, reader);
  in.close();
  const std::vector<std::string> names = ParseCommand(command);

  // Nothing above touches the report. The new one replaces it only once it
  // is written whole; until then a failure leaves the old one as it was.
  ReportFile report;
  int error = 0;
  if (!report.Open(reportPath, &error)) return Fail(reportPath, Reason(error, "cannot create"));
  try {
    WriteReport(report.stream(), command, relations, names);
  } catch (const WriteFailed&) {
    return Fail(reportPath, Reason(report.writeErrno(), "write error"));
  }
  if (!report.Commit(&error)) return Fail(reportPath, Reason(error, "write error"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: reljoin INPUT REPORT\n", stderr);
    return 1;
  }
  KeepRunningPastFileSizeLimit();
  try {
    return Run(argv[1], argv[2]);
  } catch (const std::bad_alloc&) {
    return Fail(argv[1], "out of memory");
  } catch (const std::exception& e) {  // the limits of the row store, and anything unforeseen
    return Fail(argv[1], e.what());
  }
}
