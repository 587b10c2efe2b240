// A column rename in the key-list texts of the catalog: the name lists of
// constraint definitions, partition keys and foreign keys, and the rewrite
// of a table's SYS_CONSTRAINTS rows (its own definitions and the foreign
// keys of other tables that refer to it).
//
// Names compare by the catalog's name rule (folded while g_cata_caps is on);
// a null old name matches nothing. Names are written double-quoted with an
// inner double quote doubled, as the token reader of the texts (next_token)
// reads them back.
#pragma once

// The key-list text with the old name replaced in its first list of names:
// "(" stays "(", each name is written quoted and followed by a comma, the
// ")" that closes the list takes the place of the last comma and the rest
// of the text follows unchanged; a list without ")" loses its trailing
// comma. A new text in the current memory context; null for a null text.
char *replace_pk_str(char *text, const char *old_name, const char *new_name);
// The foreign-key text "(own)(referenced)" with the old name replaced in
// the referenced list: everything up to and including the "(" that opens
// the second list is copied unchanged, the second list is rewritten as
// above and nothing after its ")" is kept. A text without a second list
// comes back as an unchanged copy. Current memory context; null for null.
char *replace_fk_str(char *text, const char *old_name, const char *new_name);
// The KEYS text of an index (or the key text of a unique function index's
// constraint) with the column renamed where it is a column: a column key,
// or a one-part name in a function key's arguments, never a function's name
// or a part of a dotted name; the rest printed back as CREATE INDEX writes a
// key list. A new text in the current memory context; null when nothing
// changed (and for a null text); the parser's error for a text that does
// not parse.
char *rename_key_list(const char *keys, const char *old_name, const char *new_name);
// Rewrites the SYS_CONSTRAINTS rows after column old_name of the table was
// renamed to new_name, in the caller's transaction: the table's 'C' texts
// (parsed, renamed and printed back, so normalised to the printed form; a
// text that does not parse raises the parser's error), its 'N' row of the
// column, its 'P', 'U' and 'F' own-column lists (a unique function index's
// key text through rename_key_list); then the referenced list
// of every foreign key that refers to the table (a self-reference thus gets
// both lists). A null old name changes nothing.
void update_cons_col_name(int db, int table_id, const char *old_name, const char *new_name);
