// Schema creation and the sequences of serial columns as the catalog writers
// call them. Stand-in until schemas and sequences are created and dropped by
// their own module.
#pragma once

// Creates schema schema_id named name in database db.
void create_schema(int db, const char *name, int schema_id, bool flag1, bool flag2, const char *text,
                   unsigned char mode);
// Drops the sequence seq_id of a serial column.
void cata_drop_serial(int db, int seq_id);
