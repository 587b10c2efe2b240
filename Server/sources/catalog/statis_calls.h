// The automatic statistics registry as the catalog reaches it: a table that
// is dropped leaves the registry of the statistics module above (sql), which
// installs its removal here at start-up (install_statis_calls,
// sql/stat_auto.h). Until then no table has been registered, so there is
// nothing to remove.
#pragma once

struct StatisCalls {
  void (*unreg)(int db, int table_id);
};
inline StatisCalls statis_calls = {nullptr};

// Removes the table from the registry (nothing before the install).
inline void cat_unreg_statis(int db, int table_id) {
  if (statis_calls.unreg != nullptr) statis_calls.unreg(db, table_id);
}
