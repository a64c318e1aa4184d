// One relation block's text through the block parser and the printer.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "relacio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Relacio relation;
  relation.Pharse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (relation.columns.empty() || relation.rows.empty()) std::abort();  // a block always yields both
  std::ostringstream out;
  relation.Print(out);
  return 0;
}
