// The consistency check of a B-tree index: every let of every partition is
// checked where its store lives, its index rows counted, and consecutive
// lets of a partition must not overlap in key order. The report goes to
// the server's standard output; nothing is changed.
#pragma once

struct Index;

// Writes, per partition, "Idx(name) parti_no:p part_irow_num=n", a line
// "BtIdx belet area cross:i" for each let i whose lowest key lies below the
// previous let's highest, and at the end "Idx(table.name)
// total_irow_num=n". An automatically partitioned table's partitions are
// held (automatic partition lock, S) throughout. A let of another node
// raises 1125 (no remote calls yet); an index that is not a B-tree of a
// heap table raises 245.
void check_index(Index *index);
