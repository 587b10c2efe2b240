// Undo items of index-organised rows as the iotlet pages write them. The
// undo log and the iotlet's undo items are not built yet: writing one raises
// error 245 (not supported); changes made with the no-undo flag write none.
#pragma once

#include <cstdint>

struct Store;

// Undo item 110 (row inserted at block, slot, with that record id); returns
// its undo position.
uint64_t undo_reg_iot_insert(Store *s, int blk, int slot, uint64_t rec_id);
