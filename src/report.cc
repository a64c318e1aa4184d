// The report: which relations are joined, in which order, and the layout.
#include <optional>
#include <string>
#include <vector>

#include "join.h"
#include "printer.h"
#include "relacio.h"

namespace {

// The relations the command lists, in the order they are joined: file order,
// and each relation once for every time the command names it.
std::vector<const Relacio*> Listed(const std::vector<Relacio>& relations, const std::vector<std::string>& names) {
  std::vector<const Relacio*> listed;
  for (const Relacio& relation : relations)
    for (const std::string& name : names)
      if (relation.name == name) listed.push_back(&relation);
  return listed;
}

// Joins the listed relations (two or more) but the last one, in order, and
// returns the left side for the last join: the first relation itself when
// there are two, else `joined`, which holds the joins so far.
const Relacio& JoinAllButLast(const std::vector<const Relacio*>& listed, Relacio& joined) {
  const Relacio* left = listed[0];
  for (std::size_t i = 1; i + 1 < listed.size(); ++i) {
    joined = left->Join(*listed[i]);
    left = &joined;
  }
  return *left;
}

}  // namespace

Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names) {
  const std::vector<const Relacio*> listed = Listed(relations, names);
  if (listed.empty()) return Relacio();
  // The first match is only copied when nothing is joined onto it: a join
  // reads it as its left side directly.
  if (listed.size() == 1) {
    Relacio result = *listed[0];
    result.name = "result";
    return result;
  }
  Relacio joined;
  return JoinAllButLast(listed, joined).Join(*listed.back());
}

void WriteReport(std::ostream& out, std::string_view command, const std::vector<Relacio>& relations,
                 const std::vector<std::string>& names) {
  const std::vector<const Relacio*> listed = Listed(relations, names);
  // All joins but the last are held in memory; the last is written as it is
  // made, so the report's largest relation is never held whole. Its right
  // side is grouped (on another thread, when large) while the relations as
  // read are written.
  Relacio joined;
  std::optional<JoinRun> last;
  if (listed.size() >= 2) last.emplace(JoinAllButLast(listed, joined), *listed.back());

  OutBuffer o(out);
  o.Put(command);
  o.Put("\n\n");
  for (const Relacio& relation : relations) {
    PrintRelation(o, relation.name, relation);
    o.Put('\n');
  }
  if (listed.empty()) return PrintRelation(o, "", Relacio());
  if (listed.size() == 1) return PrintRelation(o, "result", *listed[0]);
  PrintJoin(o, *last);
}
