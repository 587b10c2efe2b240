// The changed-block map: which blocks of each tablespace may carry the
// changed mark (bit 7 of the block header's type byte, set by the buffer
// pool on an exclusive release and cleared by a system backup), so that an
// incremental backup visits those blocks alone instead of every block.
#pragma once

#include <cstdint>

// Contract: called with the block held exclusively, whenever the pool sets
// its changed mark. Lock-free; the first bit of a 2 GiB stretch of a space
// makes that stretch's bits (32 KiB) once.
void chgmap_note(int32_t space_id, int32_t blk_sn);

// Contract: called by the backup with the block held exclusively, after it
// has cleared (or found clear) the block's mark.
void chgmap_clear(int32_t space_id, int32_t blk_sn);

// The first block in [from, end) of the space whose bit is set; -1 when
// none is.
int32_t chgmap_next(int32_t space_id, int32_t from, int32_t end);

// Contract: the map is whole (every block whose mark is set has its bit)
// once a system backup that visited every block has ended since the start:
// marks written to disk before the start are not in it. A bit may be set on
// a block whose mark is clear (the block's space was dropped, its mark was
// cleared by a full backup from its file image); never the other way round
// once whole, since a bit is cleared only where its mark was cleared, under
// the same exclusive lock that setting the mark needs.
bool chgmap_whole();
void chgmap_set_whole();
