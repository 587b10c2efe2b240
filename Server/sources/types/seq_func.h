// The sequence functions of the built-in function table: NEXTVAL(database
// id, sequence id) and CURRVAL(sequence name). Their work belongs to the
// catalog's sequences, which install it at boot (seq_func_calls); until
// then both raise "not supported".
#pragma once

#include <cstdint>

struct SeqFuncCalls {
  // The next value of sequence id of database db; false when there is no
  // such sequence (the call then gives NULL).
  bool (*next_val)(int db, int id, int64_t &value);
  // The session's last value of the sequence named by the text (len bytes).
  int64_t (*last_val)(const char *name, int len);
};
extern SeqFuncCalls seq_func_calls;
