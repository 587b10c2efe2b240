// A walk over the stored rows of a table for DDL checks that test every
// row (new constraints, a domain's new rules).
#pragma once

#include <functional>
#include <vector>

struct Record;
struct Table;

// Contract: calls fn(rec) for every row of t the transaction sees, in store
// order, with rec holding the values of the columns wanted (borrowed from
// the scan; valid during the call only; the other cells NULL). No column
// wanted, or one that is not a live column of t, reads every live column.
// Heap and index-organised tables; other kinds raise 245. The scan, its
// workspace and the record live in a context of their own, freed however
// the walk ends.
void ddl_each_row(Table *t, const std::vector<int> &wanted, const std::function<void(Record *)> &fn);
