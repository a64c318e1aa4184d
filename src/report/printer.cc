#include "report/printer.h"

#include <iostream>

#include "read/line_reader.h"

void OutBuffer::PutRow(std::string_view bytes, std::string_view more) {
  AppendRowLine(buf_, bytes, more, csv_);
  if (buf_.size() >= kChunk) Drain();
}

void OutBuffer::PutHeader(std::string_view name, const std::vector<COLUMN>& columns) {
  if (csv_) return AppendCsvHeader(buf_, columns);
  Put(name);
  Put('(');
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) Put(", ");
    Put(columns[i].name);
    Put(' ');
    Put(columns[i].type);
  }
  Put('\n');
}

void OutBuffer::PutText(std::string_view text) {
  if (text.size() <= kLongestPiece) return Put(text);
  if (buf_.size() > 0) Drain();
  Write(text);
}

void OutBuffer::Drain() {
  Write(std::string_view(buf_.data(), buf_.size()));
  buf_.resize(0);
}

void OutBuffer::Write(std::string_view bytes) {
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (written_) written_->Add(bytes.size());
  if (!out_) throw WriteFailed();
}

void PrintRelation(OutBuffer& out, std::string_view name, const Relacio& relation) {
  out.PutHeader(name, relation.columns);
  PrintRows(out, relation.rows);
}

void PrintRows(OutBuffer& out, const Rows& rows, std::size_t from) {
  // Stored rows lie back to back, so a run of them is written in one piece.
  // A row without values has no zero byte to become its line end: it ends a
  // run and is written alone. A run passes kRun by its last row, one line
  // long at most unless a quoted value holds line ends (the buffer grows then).
  constexpr std::size_t kRun = OutBuffer::kLongestPiece - kMaxLine - 1;
  for (std::size_t r = from; r < rows.size();) {
    const char* start = rows[r].bytes().data();
    std::size_t end = r;
    while (end < rows.size() && !rows[end].bytes().empty() &&
           rows[end].bytes().data() - start < static_cast<std::ptrdiff_t>(kRun))
      ++end;
    if (end == r) {
      out.PutRow({});
      ++r;
      continue;
    }
    const std::string_view last = rows[end - 1].bytes();
    out.PutRows(std::string_view(start, static_cast<std::size_t>(last.data() + last.size() - start)), [&](auto mark) {
      for (; r < end; ++r) mark(rows[r].bytes().data() - start + LastValueEnd(rows[r].bytes().size()));
    });
  }
}

void Relacio::Print(std::ostream& out) const {
  OutBuffer buffer(out);
  PrintRelation(buffer, name, *this);
  buffer.Finish();
}

void Relacio::PrintTable() const {
  std::ostream& out = std::cout;
  out << "Name: " << name << '\n';
  for (const COLUMN& column : columns) out << "  " << column.name << '\t';
  out << '\n';
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::string_view value : rows[r]) out << '|' << value << '\t';
    out << "|\n";
  }
  out << '\n';
}
