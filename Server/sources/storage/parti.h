// Partition routing of index rows and search keys: maps a row, a stored row
// image, an index row or a search key to its partition and sub-partition
// number under the partition definition that an open index carries.
//
// Flat partition index = partition × sub-partition count + sub-partition.
// Range bounds are exclusive upper limits; a list bound matches column by
// column, the last bound with a non-zero first marker being the default;
// every other kind hashes the key values with tag_hash. NULL compares above
// every value and equal to NULL.
#pragma once

struct BRow;
struct Index;
struct Key;
struct Record;
struct Row;

// Tags of the two index row kinds that routing reads.
struct BtLRow;
struct BmpLRow;

// Partition number 0 .. count-1, or -1 when no partition holds the key
// (a partition count of 0 included). Never raises.
int get_parti_no(Index *x, Record *r);
int get_parti_no(Index *x, Row *r);
int get_parti_no(Index *x, BRow *r);
int get_parti_no(Index *x, BtLRow *r);
int get_parti_no(Index *x, BmpLRow *r);
// Search-key form: markers of the key and the bounds both take part.
int get_parti_no(Index *x, Key *k);

// Sub-partition number 0 .. count-1. The stored-image forms raise 1143 when
// no sub-partition holds the key; the Record form returns -1 for a range
// miss and raises 1143 for a list miss without default; the Key forms return
// -1 and never raise.
int get_subparti_no(Index *x, Record *r);
int get_subparti_no(Index *x, Row *r);
int get_subparti_no(Index *x, BRow *r);
int get_subparti_no(Index *x, BtLRow *r);
int get_subparti_no(Index *x, BmpLRow *r);
int get_subparti_no(Index *x, Key *k);
// A key holding the partition key values followed by the sub-partition ones.
int get_subparti_no1(Index *x, Key *k);

// 1 when a new partition bounded by k would overlap the existing ones.
int exist_parti(Index *x, Key *k);

// Pruning over n key ranges [lows i, highs i] (arrays stepped by the column
// count of their first key; a low key without entries is open below, a
// high one open above): 1 when partition p (sub-partition s) may hold a
// key of a range.
int test_parti_cond(Index *x, Key *lows, Key *highs, int count, int p);
int test_subparti_cond(Index *x, Key *lows, Key *highs, int count, int s);
// Point form: 1 when partition p may hold the key (partition key columns).
int test_parti_cond(Index *x, Key *key, int p);
// Set the bit (p mod 8 of byte p / 8) of every partition (sub-partition) a
// range may reach; bits are only ever set.
void clip_partitions(Index *x, Key *lows, Key *highs, int count, unsigned char *bits);
void clip_subpartitions(Index *x, Key *lows, Key *highs, int count, unsigned char *bits);

// Fill the key columns of the partition (sub-partition) definition from a
// comma-separated list of column names; error 220 for an unknown name.
void parse_parti_keys(Index *x, const char *text);
void parse_subparti_keys(Index *x, const char *text);

// Splits the next token from text at *pos into out (at most cap bytes with
// its terminator): a name up to a comma, a double-quoted name with commas and
// doubled quotes, or one parenthesis. Returns null at the end of the text.
char *parti_next_token(const char *text, int *pos, char *out, int cap);

// Hash of the partition key values as routing computes it (tests).
unsigned parti_hash_record(Index *x, Record *r);
