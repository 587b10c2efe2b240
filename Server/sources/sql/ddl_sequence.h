// CREATE SEQUENCE and ALTER SEQUENCE as statements: the option list split
// into a SeqProp with its duplicate and conflict checks, then the catalog's
// sequences (catalog/sequence.h) apply it.
#pragma once

struct AlterSeqStmt;
struct CreateSeqStmt;
struct List;
struct SeqProp;
struct SerialDef;

// Fills prop (zero-filled by the caller) from the options in list order.
// A keyword and its negation share one seen-bit: giving both, or either
// twice, raises 1295 naming the pair; INCREMENT BY and START WITH twice
// raise 1296.
void seq_split_option(List *options, SeqProp &prop);
// In the DDL bracket: audit (action 11), 210 for a name beginning with '$',
// the name's parts, the options, the creation.
void ddl_cre_sequence(CreateSeqStmt *stmt);
// In the DDL bracket: audit, the database catalog lock (X), the options and
// the change.
void ddl_alt_sequence(AlterSeqStmt *stmt);

// The "$SYS_SEQ_<id>" sequence of an identity column of type type_id (its
// IDENTITY(start, step), 1 and 1 when not given; step 0 raises 1260): an
// ascending one runs from start to the type's maximum, a descending one
// from start down to the type's minimum (INTEGER: 32-bit bounds, else
// 64-bit), without cycling. Returns its id.
int create_identity_sequence(int db, int owner, const SerialDef *def, int type_id);
