// Database records of the catalog, as far as the frame reads them.
//
// Stand-in until the database records exist: it knows the system database
// (1, UTF-8 with the general collation) and raises "not supported" for any
// other id.
#pragma once

struct CharSet;

// The description of one database (only the fields read so far).
struct DBInfo {
  int id;
  const CharSet *charset;  // the database's character set
};

// Fills info with the database of that id and returns true; false when no
// such database exists.
bool get_db_info(int db_id, DBInfo *info);
// The character set of database db_id, or null when there is no such database.
const CharSet *get_db_charset(int db_id);
