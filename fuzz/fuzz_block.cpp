// One relation block's text through the block parser (from a view and in
// place, which must agree) and the printer.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "relacio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Relacio relation;
  relation.Pharse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (relation.columns.empty() || relation.rows.empty()) std::abort();  // a block always yields both
  ByteBuffer buffer;
  buffer.append(std::string_view(reinterpret_cast<const char*>(data), size));
  Relacio inPlace;
  inPlace.Pharse(std::move(buffer));
  if (inPlace.name != relation.name || !(inPlace.rows == relation.rows)) std::abort();
  std::ostringstream out;
  relation.Print(out);
  return 0;
}
