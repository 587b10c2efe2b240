// GET LOB and LOCK TABLE.
//
// GET LOB sends a byte range of the large object a client's locator names,
// as a one-column result with one row whose value is a run of pieces: per
// piece the stored bytes it covers (i32), the length of its data (i32) and
// the data, then an i32 0. A CLOB's pieces hold whole characters only,
// converted to the client's character set when it stores text in another.
// Only large objects of a table of the session's database that the session
// may read (the table, or the large object's own column) are served.
//
// LOCK TABLE takes the table lock of the statement's mode on each listed
// table, held until the transaction ends.
#pragma once

#include <cstdint>

struct CharSet;
struct GetLobStmt;
struct LockStmt;

// A locator text, decoded.
struct LobLocator {
  bool clob;
  uint8_t cset_id;  // a CLOB's stored character set (1-based in sys_charsets); 0: the database's
  uint64_t pos;     // global store << 32 | block << 16 | unit << 12 | data offset
};

// Decodes a locator: exactly 13 characters, 'B' or 'C', then the 8-byte
// position (little-endian) in standard Base64: 11 alphabet characters
// whose unused low bits are 0 and the padding '='. A CLOB's last character
// may instead be its character-set number (1 to 20). False for anything
// else; the text is read no further than its terminating zero.
bool lob_locator_decode(const char *text, LobLocator &out);

// Whether a position can name a large object: its block lies inside a chunk
// of blks_per_chunk blocks, its unit is at most 3 and its data offset at
// most 0x7FF.
bool lob_pos_valid(uint64_t pos, int32_t blks_per_chunk);

// The locator's check of global store gsto: it is a LOB store in use, its
// object key names a table of the session's database the session may SELECT
// from, or whose column held in that store it may SELECT (a temporary store
// besides belongs to that table as the session has it). Raises 1286 at
// level 7 otherwise.
void lob_read_check(uint32_t gsto);

// Where the pieces of one reply come from and go to.
struct LobPieceIO {
  void *ctx;
  // Reads up to len bytes at byte off of the large object into buf; fewer
  // only at its end.
  int (*read)(void *ctx, uint32_t off, char *buf, int len);
  // Takes one piece: src stored bytes, sent as the len bytes of data.
  void (*piece)(void *ctx, int32_t src, const char *data, int32_t len);
};

// Bytes at the front of buf[0, len) to send now as whole characters of cs;
// the rest (fewer than cs's longest character) is an incomplete character
// to carry over to the next read. A byte that begins no character of cs is
// sent with the bytes around it, never carried.
int lob_whole_chars(const CharSet *cs, const char *buf, int len);

// Streams length bytes from byte off as pieces of at most 65536 stored
// bytes through io. src_cs null: a BLOB, sent as it lies. Otherwise a CLOB
// stored in src_cs: pieces end on whole characters, converted to client_cs
// when it is another encoding; an incomplete character at the end of the
// range is not sent. A piece covering no stored byte is never sent (its
// leading 0 would read as the end mark).
void lob_stream_pieces(const CharSet *src_cs, const CharSet *client_cs, uint32_t off, int32_t length,
                       const LobPieceIO &io);

// GET LOB: writes the reply to the session's client; error 1286 (level 7)
// before anything is sent when the locator fails its checks.
void get_lob_data(GetLobStmt *stmt);

// LOCK TABLE: SELECT on each table for the SHARE modes, INSERT, UPDATE or
// DELETE for the EXCLUSIVE ones (168 before its lock is asked for), then
// the lock within the statement's wait time; 191 for a name that is no
// table. Tables locked before an error stay locked until the transaction
// ends.
void dml_do_lock(LockStmt *stmt);
