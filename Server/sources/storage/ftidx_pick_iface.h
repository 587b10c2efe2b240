// What the full-text bulk build asks of the data nodes: the data-picking
// service, which splits the texts of the rows of some stores into words as
// an insertion does and streams (word, row position) records sorted by word
// and position (the record layout: storage/ftidx.h). The service is not
// served yet: opening it raises "not supported" (245), and the build
// chooses the row-by-row way meanwhile.
#pragma once

#include <cstdint>

#include "storage/gstore_lookup.h"

struct RpcPipe;

// Opens the picking pipe of node over tablets first .. first + count - 1.
// kind 1 is the full-text form; cols are the table columns the serving side
// reads (the key column, then -3 for the row position); voc is the index's
// vocabulary name (null: grams of word_len). The last argument is unused.
RpcPipe *rpc_pick_ftidx_data(uint16_t node, int kind, const int16_t *cols, int ncols, bool is_lob, const char *voc,
                             int word_len, XVector<Tablet> &tablets, int first, int count, void *);
// Whether the service can be opened; the bulk way is taken only then.
bool ftidx_pick_served();
