#include "import/import.h"

#include <algorithm>
#include <cstring>
#include <istream>

#include "import/csv_reader.h"
#include "read/input_file.h"
#include "read/line_reader.h"
#include "relacio.h"
#include "report/report_file.h"

namespace {

std::string Reason(int error, const char* fallback) { return error != 0 ? std::strerror(error) : fallback; }

// A text as a message shows it: a long one cut, a line end as a blank.
std::string Shown(std::string_view text) {
  constexpr std::size_t kLongest = 40;
  std::string shown(text.substr(0, kLongest));
  for (char& c : shown)
    if (c == '\n' || c == '\r') c = ' ';
  return text.size() > kLongest ? shown + "..." : shown;
}

// A column name as a header can carry it: a name ends at a blank, and a
// comma or a parenthesis would end the declaration, so each such character
// becomes an underscore; so do quotes, which a name has no use for.
std::string ColumnName(std::string name, std::size_t position) {
  for (char& c : name)
    if (std::strchr(" \t\r\n,()'\"", c) != nullptr || c == '\0') c = '_';
  return name.empty() ? "column_" + std::to_string(position + 1) : name;
}

// Lines of text at most kMaxLine bytes long: pieces joined by ", ", a line
// broken after a comma where the next piece would pass the limit (a row so
// broken goes on, as its line ends with a comma).
class Lines {
 public:
  void Add(std::string_view piece) {
    const std::size_t firstLine = std::min(piece.find('\n'), piece.size());
    if (!text_.empty()) {
      if (column_ + 2 + firstLine > kMaxLine - 1) {
        text_ += ",\n";
        column_ = 0;
      } else {
        text_ += ", ";
        column_ += 2;
      }
    }
    text_ += piece;
    const std::size_t lastEnd = piece.rfind('\n');
    column_ = lastEnd == std::string_view::npos ? column_ + piece.size() : piece.size() - lastEnd - 1;
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
  std::size_t column_ = 0;  // bytes on the current line
};

// What a value's text cannot be in the format, or empty: the lines it
// spans must each hold at most kMaxLine bytes (its quotes included), none
// of them blank (a blank line ends a block), and no line end may follow a
// carriage return (the reading drops it) nor a zero byte stand in it.
std::string Uncarried(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "holds a zero byte, which ends a line's text";
  if (text.find("\r\n") != std::string_view::npos)
    return "holds a carriage return before a line end, which the reading drops";
  for (std::size_t from = 0, lineNo = 0;; ++lineNo) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    const std::string_view line = text.substr(from, end - from);
    if (line.size() > kMaxLine) return "is longer than a line holds (" + std::to_string(kMaxLine) + " bytes)";
    if (lineNo > 0 && iswhiteline(line)) return "holds a line of blanks, which would end the relation's block";
    if (end == text.size()) return {};
    from = end + 1;
  }
}

class Importer {
 public:
  Importer(const ImportOptions& options, const std::function<void(const std::string&)>& problem)
      : options_(options), problem_(problem) {}

  Outcome Go() {
    const std::string& path = options_.input;
    int error = 0;
    if (!file_.Open(path, &error)) return Failure{path, Reason(error, "cannot open")};
    std::istream in(&file_);
    CsvReader csv(in);
    std::vector<std::string> fields;
    const bool header = csv.Next(fields);
    if (csv.failed()) return Failure{path, Reason(file_.error(), "read error")};
    if (!header) return Failure{path, "no header: the file holds no record"};
    if (auto failure = OpenOutput()) return *failure;
    std::string text = Header(fields, csv.line());
    std::size_t records = 0;
    try {
      // A record that a failed read cut short is no record: the failure is told.
      while (csv.Next(fields) && !csv.failed()) {
        ++records;
        if (!csv.problem().empty()) Problem(csv.line(), csv.problem());
        text += Row(fields, csv.line());
        text += '\n';
        if (text.size() >= kChunk) Write(text);
      }
      if (csv.failed()) return Failure{path, Reason(file_.error(), "read error")};
      if (records == 0)
        Problem(csv.line(), "no record follows the header: a header without rows reads as one row holding no values");
      if (problems_ > 0) return kFailed;
      Write(text);
      if (!output_.Release(&error)) return Failure{OutputName(), Reason(error, "write error")};
    } catch (const WriteFailed&) {
      return Failure{OutputName(), Reason(output_.writeErrno(), "write error")};
    }
    if (!output_.Commit(&error)) return Failure{OutputName(), Reason(error, "write error")};
    return 0;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 16;

  class WriteFailed {};

  // The output as a message names it.
  std::string OutputName() const { return options_.output == "-" ? "standard output" : options_.output; }

  std::optional<Failure> OpenOutput() {
    int error = 0;
    const bool opened =
        options_.output == "-" ? output_.OpenStandardOutput(&error) : output_.Open(options_.output, &error);
    if (!opened) return Failure{OutputName(), Reason(error, "cannot create")};
    if (!output_.HoldUntilReleased(options_.temporaryFolder, &error))
      return Failure{options_.temporaryFolder, Reason(error, "cannot create a temporary file")};
    return std::nullopt;
  }

  // What is made is written only while there is no problem: a failed
  // import writes nothing.
  void Write(std::string& text) {
    if (problems_ == 0) {
      output_.stream().write(text.data(), static_cast<std::streamsize>(text.size()));
      if (!output_.stream()) throw WriteFailed();
    }
    text.clear();
  }

  void Problem(std::size_t line, const std::string& message) {
    ++problems_;
    problem_(Placed(options_.input, line, message));
  }

  std::string Header(const std::vector<std::string>& fields, std::size_t line) {
    columns_.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::string name = fields[i];
      for (const auto& [from, to] : options_.renames)
        if (name == from) name = to;
      columns_.push_back(ColumnName(name, i));
    }
    for (const auto& [from, to] : options_.renames)
      if (std::find(fields.begin(), fields.end(), from) == fields.end())
        Problem(line, "--rename " + from + "=" + to + ": no column is named " + from);
    Lines lines;
    for (std::size_t i = 0; i < columns_.size(); ++i)
      lines.Add((i == 0 ? options_.name + "(" : std::string()) + columns_[i] + " text" +
                (i + 1 == columns_.size() ? ")" : ""));
    if (columns_.empty()) lines.Add(options_.name + "()");
    for (std::string_view rest = lines.text(); !rest.empty();) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      if (end > kMaxLine)
        Problem(line, "a column name is longer than a line holds (" + std::to_string(kMaxLine) + " bytes)");
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return lines.text() + "\n";
  }

  // A record's values as a row of the block: each in single quotes, but for
  // one holding a single quote, which no quoted value can hold: written as
  // it stands where it holds no comma, blank or line end and begins with no
  // quote, as its reading then gives it back.
  std::string Row(const std::vector<std::string>& fields, std::size_t line) {
    Lines lines;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::string value = fields[i];
      if (options_.apostrophe)
        for (std::size_t at = 0; (at = value.find('\'', at)) != std::string::npos; at += options_.apostrophe->size())
          value.replace(at, 1, *options_.apostrophe);
      std::string text;
      if (value.find('\'') == std::string::npos) {
        text = "'" + value + "'";
      } else if (value[0] != '\'' && value[0] != '"' && value.find_first_of(", \t\r\n") == std::string::npos) {
        text = value;
      } else {
        Problem(line, "column " + ColumnOf(i) + ": the value " + Shown(value) +
                          " holds a single quote and a blank, comma or line end, so it can be written neither quoted "
                          "nor bare; --apostrophe=’ writes each ' as ’");
        continue;
      }
      if (const std::string why = Uncarried(text); !why.empty()) {
        Problem(line, "column " + ColumnOf(i) + ": the value " + Shown(value) + " " + why);
        continue;
      }
      lines.Add(text);
    }
    return std::move(lines.text());
  }

  std::string ColumnOf(std::size_t i) const {
    return i < columns_.size() ? columns_[i] : std::to_string(i + 1) + " (past the header's)";
  }

  const ImportOptions& options_;
  const std::function<void(const std::string&)>& problem_;
  InputFile file_;
  ReportFile output_;
  std::vector<std::string> columns_;
  std::size_t problems_ = 0;
};

}  // namespace

std::string RelationNameProblem(const std::string& name) {
  if (name.empty()) return "a relation's name cannot be empty";
  if (name.find_first_of(" \t\r\n(),") != std::string::npos)
    return "a relation's name cannot hold a blank, a line end, '(', ')' or ',': the command line could not name it";
  if (name.find('\0') != std::string::npos) return "a relation's name cannot hold a zero byte";
  if (name.size() > kMaxLine / 2)
    return "a relation's name cannot be longer than " + std::to_string(kMaxLine / 2) + " bytes";
  return {};
}

Outcome Import(const ImportOptions& options, const std::function<void(const std::string& line)>& problem) {
  return Importer(options, problem).Go();
}
