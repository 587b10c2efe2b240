// The sequences of serial columns as the catalog writers drop them. Stand-in
// until sequences are created and dropped by their own module.
#pragma once

// Drops the sequence seq_id of a serial column.
void cata_drop_serial(int db, int seq_id);
