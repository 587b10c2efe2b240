// The replay operation of every redo record type, by type. A module that
// owns record types adds its include and one line per type to the filler
// below; a record of a type left null fails roll-forward (REPAIR_ERR).
#include "storage/bmplet.h"
#include "storage/btlet.h"
#include "storage/chunk.h"
#include "storage/ftlet.h"
#include "storage/gstore_ctl.h"
#include "storage/heap_redo.h"
#include "storage/idalloc.h"
#include "storage/iot_redo.h"
#include "storage/lob_redo.h"
#include "storage/ov_store.h"
#include "storage/rtlet.h"
#include "storage/store.h"
#include "txn/transctl.h"
#include "txn/undo_log.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"

// Maps a record type number to the function that replays it. The table starts out all null, is
// filled once by the initializer below during static initialization, and is then read by
// do_redo_item, which roll-forward calls for each record it replays. Begin, commit and group
// marks, and types from XT_UNDO_ITEM_FIRST up, are handled there before the lookup, so they need
// no entry here. A type of XTYPE_NUM or more is refused before the table is indexed, so an index
// must stay below that bound.
XRedoFn xredo_fn_tab[XTYPE_NUM] = {};

namespace {
// The bool exists only so that its initializer runs the assignments; nothing reads it, hence
// maybe_unused. The null entries above are constant initialization and so are in place before this
// runs, and cannot wipe out a filled entry. Static initializers of other source files have no
// fixed order against this one and must not count on a filled table. Two lines for one type would
// compile, and the later one would win.
[[maybe_unused]] const bool redo_fns_set = [] {
  // Record ids (the id allocator).
  xredo_fn_tab[XT_REC_ID] = redo_rec_id;
  // Chunk bitmaps and space growth.
  xredo_fn_tab[XT_INIT_BMP_BLK] = redo_init_bmp_blk;
  // A handler reports through its return value: 0 makes do_redo_item return false, and
  // roll-forward then ends the process or, with exit_when_redo_err off, logs REPAIR_ERR and goes
  // on with the next record.
  xredo_fn_tab[XT_ALLOC_CHUNK] = redo_alloc_chunk;
  xredo_fn_tab[XT_FREE_CHUNK] = redo_free_chunk;
  xredo_fn_tab[XT_APPEND_CHUNK] = redo_append_chunk;
  xredo_fn_tab[XT_APPEND_SPACE] = redo_append_space;
  // Global store control records.
  xredo_fn_tab[XT_CRE_GSTORE] = redo_cre_gstore;
  xredo_fn_tab[XT_APPEND_GSTORE] = redo_append_gstore;
  xredo_fn_tab[XT_SAVE_GSTORE] = redo_save_gstore;
  xredo_fn_tab[XT_SAVE_GSTORE2] = redo_save_gstore2;
  // Local store control records.
  xredo_fn_tab[XT_CRE_STORE] = redo_cre_store;
  // A handler that throws ZPEx is treated more strictly than one that returns 0: roll-forward ends
  // the process whatever exit_when_redo_err says, except for ERR_BLK_ERROR at level 7 with
  // max_node_num above 1, where the record is skipped.
  xredo_fn_tab[XT_CRE_OV_MGR_STORE] = redo_cre_ov_mgr_store;
  xredo_fn_tab[XT_ZERO_STORE] = redo_zero_store;
  xredo_fn_tab[XT_STORE_INFO1] = redo_store_info1;
  xredo_fn_tab[XT_STORE_INFO2] = redo_store_info2;
  xredo_fn_tab[XT_STORE_INFO3] = redo_store_info3;
  xredo_fn_tab[XT_STORE_LSN] = redo_store_lsn;
  xredo_fn_tab[XT_BLK_COPY] = redo_copy_blk;
  xredo_fn_tab[XT_BLK_ENCRY] = redo_encry_blk;
  // Heap rows.
  xredo_fn_tab[XT_HEAP_BLK] = redo_new_heap_blk;
  xredo_fn_tab[XT_BLK_LINK0] = redo_blk_link0;
  xredo_fn_tab[XT_BLK_LINK] = redo_blk_link;
  // Handlers get only the record's address, not its length, so whatever they need to know about
  // its size must come from the record itself.
  xredo_fn_tab[XT_HEAP_INSERT] = redo_insert;
  xredo_fn_tab[XT_REPLACE_TUP] = redo_replace_tup;
  xredo_fn_tab[XT_PART_UPDATE] = redo_part_update;
  xredo_fn_tab[XT_HEAP_MKDEL] = redo_heap_mkdel;
  xredo_fn_tab[XT_HEAP_UNDEL] = redo_heap_undel;
  xredo_fn_tab[XT_SEQ_VAL] = redo_set_seq_val;
  xredo_fn_tab[XT_VACUUM_BLK] = redo_vacuum_blk;
  // Overflow stores: pieces, chunks and blocks.
  xredo_fn_tab[XT_OV_INSERT_PIECE] = redo_insert_ov;
  xredo_fn_tab[XT_OV_REPLACE_PIECE] = redo_replace_ov;
  xredo_fn_tab[XT_INIT_OV] = redo_init_ov_store;
  xredo_fn_tab[XT_APPEND_OV] = redo_append_ov;
  xredo_fn_tab[XT_DEL_OV] = redo_del_ov;
  xredo_fn_tab[XT_FREE_OV_BLK] = redo_free_ov_blk;
  // LOB stores: allocation map, index units, control records and data.
  xredo_fn_tab[XT_INIT_LOB_BMP] = redo_init_lob_bmp;
  xredo_fn_tab[XT_INIT_LOB_META] = redo_init_lob_meta;
  xredo_fn_tab[XT_ALLOC_LOB] = redo_alloc_lob;
  xredo_fn_tab[XT_LOB_CTL] = redo_set_lob_ctl;
  xredo_fn_tab[XT_LOB_IDX] = redo_set_lob_idx;
  xredo_fn_tab[XT_LOB_DATA] = redo_lob_data;
  // B-tree let pages.
  xredo_fn_tab[XT_BT_INIT] = redo_btlet_init;
  xredo_fn_tab[XT_BT_ROOT] = redo_btlet_root;
  xredo_fn_tab[XT_BT_INSERT] = redo_btlet_insert;
  // The two split types are dispatched as separate records, and do_redo_item passes nothing from
  // one call to the next. Only records logged between group marks are kept or dropped together
  // when the stream ends early.
  xredo_fn_tab[XT_BT_SPLIT1] = redo_btlet_split1;
  xredo_fn_tab[XT_BT_SPLIT2] = redo_btlet_split2;
  xredo_fn_tab[XT_BT_DEL] = redo_btlet_del;
  // Full-text let pages.
  xredo_fn_tab[XT_FT_INIT] = redo_ft_new_init;
  xredo_fn_tab[XT_FT_ROOT] = redo_ft_root;
  xredo_fn_tab[XT_FT_INSERT_TUP] = redo_ft_insert_row;
  xredo_fn_tab[XT_FT_SPLIT1] = redo_ftlet_split1;
  xredo_fn_tab[XT_FT_SPLIT2] = redo_ftlet_split2;
  xredo_fn_tab[XT_FT_APPEND_ITEM] = redo_ft_append_item;
  xredo_fn_tab[XT_FT_INSERT_ITEM] = redo_ft_insert_item;
  xredo_fn_tab[XT_FT_DEL_ITEM] = redo_ftlet_del_item;
  // R-tree let pages.
  xredo_fn_tab[XT_RT_INIT] = redo_rtree_init;
  xredo_fn_tab[XT_RT_ROOT] = redo_rtree_root;
  xredo_fn_tab[XT_RT_BOUND] = redo_rtree_set_bound;
  xredo_fn_tab[XT_RT_NLINSERT] = redo_rtree_prow_insert;
  xredo_fn_tab[XT_RT_INSERT] = redo_rtree_insert;
  xredo_fn_tab[XT_RT_SPLIT] = redo_rtree_split;
  xredo_fn_tab[XT_RT_DEL] = redo_rtree_del;
  // Bitmap let pages.
  xredo_fn_tab[XT_BMP_INIT] = [](const void *r) -> int { return redo_bmp_init(static_cast<const XBmpInit *>(r)); };
  // These handlers take a typed record pointer, which does not match XRedoFn. A lambda without
  // captures converts to the plain function pointer and casts inside; casting the function pointer
  // instead would make the call undefined behaviour.
  xredo_fn_tab[XT_BMP_ROOT] = [](const void *r) -> int { return redo_bmp_root(static_cast<const XBmpRoot *>(r)); };
  xredo_fn_tab[XT_BMP_INSERT] = [](const void *r) -> int { return redo_bmplet_insert(static_cast<const XBmpInsert *>(r)); };
  xredo_fn_tab[XT_BMP_SPLIT1] = [](const void *r) -> int { return redo_bmplet_split1(static_cast<const XBmpSplit1 *>(r)); };
  xredo_fn_tab[XT_BMP_SPLIT2] = [](const void *r) -> int { return redo_bmplet_split2(static_cast<const XBmpSplit2 *>(r)); };
  xredo_fn_tab[XT_BMP_SET_BIT] = [](const void *r) -> int { return redo_bmp_set_bit(static_cast<const XBmpSetBit *>(r)); };
  xredo_fn_tab[XT_BMP_CLR_BIT] = [](const void *r) -> int { return redo_bmp_clr_bit(static_cast<const XBmpClrBit *>(r)); };
  // Iotlet pages: rows, delete marks and the records of a page split.
  xredo_fn_tab[XT_IOT_INIT] = redo_iot_init;
  xredo_fn_tab[XT_IOT_ROOT] = redo_iot_root;
  xredo_fn_tab[XT_IOT_INSERT] = redo_iot_insert;
  xredo_fn_tab[XT_IOT_SPLIT] = redo_iot_split;
  xredo_fn_tab[XT_IOT_PAGE] = redo_iot_page;
  xredo_fn_tab[XT_IOT_MKDEL] = redo_iot_mark_del;
  xredo_fn_tab[XT_IOT_DEL] = redo_iot_del;
  xredo_fn_tab[XT_IOT_UNDEL] = redo_iot_undel;
  xredo_fn_tab[XT_IOT_UPDATE] = redo_iot_update;
  // Store row counts written at commit (transaction manager).
  xredo_fn_tab[XT_ROW_NUM] = [](const void *r) -> int { return redo_set_row_num(static_cast<const XRowNum *>(r)); };
  // Undo heads and units, and undo blocks.
  xredo_fn_tab[XT_ALLOC_UNDO_HEAD] = [](const void *r) -> int { return redo_alloc_undo_head(static_cast<const XAllocUndoHead *>(r)); };
  // From this type through XT_FREE_UNDO_UNIT, do_redo_item also sets use_undo_repair before the
  // call, which makes xlog_rollback take the unfinished transactions from the undo spaces.
  xredo_fn_tab[XT_FREE_UNDO_HEAD] = [](const void *r) -> int { return redo_free_undo_head(static_cast<const XFreeUndoHead *>(r)); };
  xredo_fn_tab[XT_SET_UNDO_HEAD] = [](const void *r) -> int { return redo_set_undo_head(static_cast<const XSetUndoHead *>(r)); };
  xredo_fn_tab[XT_RESET_UNDO_HEAD] = [](const void *r) -> int { return redo_reset_undo_head(static_cast<const XResetUndoHead *>(r)); };
  xredo_fn_tab[XT_APPEND_UNDO_UNIT] = [](const void *r) -> int { return redo_append_unit(static_cast<const XAppendUndoUnit *>(r)); };
  xredo_fn_tab[XT_ALLOC_UNDO_UNIT] = [](const void *r) -> int { return redo_alloc_undo_unit(static_cast<const XAllocUndoUnit *>(r)); };
  xredo_fn_tab[XT_FREE_UNDO_UNIT] = [](const void *r) -> int { return redo_free_undo_unit(static_cast<const XFreeUndoUnit *>(r)); };
  xredo_fn_tab[XT_TRUNC_UNDO_UNIT] = [](const void *r) -> int { return redo_trunc_undo_unit(static_cast<const XTruncUndoUnit *>(r)); };
  xredo_fn_tab[XT_UNDO_BLK_LK] = [](const void *r) -> int { return redo_undo_blk_link(static_cast<const XUndoBlkLk *>(r)); };
  // This type and XT_UNDO_BLK_LK set use_undo_repair too, but by name rather than by the range
  // test. An entry here does not set the flag by itself, so a new undo type has to be considered
  // in do_redo_item as well.
  xredo_fn_tab[XT_UNDO_DATA] = [](const void *r) -> int { return redo_undo_data(static_cast<const XUndoData *>(r)); };
  return true;
}();
}  // namespace
