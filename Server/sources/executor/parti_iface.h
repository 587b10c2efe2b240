// Stand-in for the partition services of the table definitions that the
// table access operators call: the partition clause of a statement, the
// name tests and the pruning tests. Pruning comes with the partition
// definitions; until then every partition can hold keys of any range.
#pragma once

struct Key;
struct List;
struct Table;

// The PARTITION (...) or SUBPARTITION (...) clause of a table reference.
struct PartiClip {
  int kind;     // 0 partition names, 1 sub-partition names
  List *names;  // char* names
};

// False only when the clip names partitions and partition p is not among
// them; names compare by the catalog rule (case ignored when the catalog
// ignores case).
bool test_parti_name(const Table *t, int p, const PartiClip *clip);
// The same for sub-partition s and a clip of sub-partition names.
bool test_subparti_name(const Table *t, int s, const PartiClip *clip);
// Whether partition p (sub-partition s) can hold keys of the nranges ranges
// [low i, high i]. Stand-in: always true.
bool test_parti_cond(const Table *t, Key *low, Key *high, int nranges, int p);
bool test_subparti_cond(const Table *t, Key *low, Key *high, int nranges, int s);
