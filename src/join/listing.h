// Which relations the command lists, in what order they are joined, and
// what joining them will do that may not have been meant.
#ifndef RELJOIN_JOIN_LISTING_H
#define RELJOIN_JOIN_LISTING_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/parallel.h"
#include "join/join.h"
#include "read/findings.h"
#include "relacio.h"

/// How many times the command's `names` list `name`: a relation of that name
/// enters the join that many times, in file order. The one rule for which
/// relations a report joins.
std::size_t TimesListed(const std::vector<std::string>& names, std::string_view name);

/// The relations in the order they are joined: file order, and each relation
/// once for every time the command lists it.
std::vector<const Relacio*> JoinOrder(const std::vector<const Relacio*>& relations,
                                      const std::vector<std::string>& names);

/// JoinListed (relacio.h) under `options`.
Relacio JoinListed(const std::vector<Relacio>& relations, const std::vector<std::string>& names,
                   const JoinOptions& options);

/// What the joins can do while the input is still being read: find the
/// repeats of the relation they start from, on a helper, as soon as it is
/// read, rather than later beside the grouping of the first join's right
/// side. Not copyable: it is large, and its helper may be running.
class JoinStart {
 public:
  /// For the command's `names` (kept by reference: they must outlive this),
  /// under the options the joins run with.
  JoinStart(const std::vector<std::string>& names, const JoinOptions& options);
  JoinStart(const JoinStart&) = delete;
  JoinStart& operator=(const JoinStart&) = delete;
  /// Waits for the helper, if it runs: destroy it before the relation it reads.
  ~JoinStart();

  /// `relation` is read whole, and stays where it is, in memory, until the
  /// result is written: the first one the command lists is the left side of
  /// the first join.
  void Read(const Relacio& relation);
  /// Where the repeats of `relation` are found: it waits for them. Not set
  /// when they were not looked for. Valid while this lives.
  FoundRepeats RepeatsOf(const Relacio* relation);
  /// Forgets what was found, once its work is done: the relation's rows are
  /// about to go.
  void Drop();

 private:
  const std::vector<std::string>& names_;
  JoinOptions options_;
  const Relacio* first_ = nullptr;
  LargeVector<bool> repeats_;
  std::unique_ptr<Background> finding_;
};

/// A relation as the notes on joining it see it: its name and columns, how
/// many rows it has (its rows themselves may be gone), where it begins, and,
/// when known, how its columns' values are quoted.
struct ListedInfo {
  const Relacio* relation;
  std::size_t rows;
  std::size_t line;
  const std::vector<ColumnQuoting>* quoting = nullptr;
};

/// Notes, in `findings`, what joining the listed relations will do that may
/// not have been meant: a listed name that no relation bears (at
/// `commandLine`), two sides that share no column (every pair of rows
/// matches), a shared column declared with two types, or quoted on one side
/// and bare on the other (at the relation's line). `relations`, in file
/// order, holds every relation the command lists, and may hold others.
/// Makes no join.
void NoteListed(const std::vector<ListedInfo>& relations, const std::vector<std::string>& names,
                std::size_t commandLine, Findings& findings);

#endif  // RELJOIN_JOIN_LISTING_H
