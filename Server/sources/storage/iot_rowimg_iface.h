// Stand-ins for the changes, images and key checks of stored
// index-organised rows, which the row-change and row-image modules of the
// iotlets bring (storage/iot_row.h, storage/iot_image.h, with these very
// declarations). Until they are here each call raises "not supported"
// (245); nothing is faked. Merging those modules replaces this file.
#pragma once

#include <cstdint>

struct Key;
struct Record;
struct Store;
struct ZPVar;

int delete_iot_row(Store *s, short blk, short slot, uint64_t rec_id, int flags);
int update_iot_row(Store *s, short blk, short slot, uint64_t rec_id, Record *rec, int flags);
void copy_ai_brow(Store *s, short blk, short slot, uint64_t rec_id, ZPVar *out);
void copy_vi_brow(Store *s, short blk, short slot, uint64_t rec_id, ZPVar *out);
int iot_check_ukey(Store *s, const Key *key, int key_count);
int iot_check_fkey(Store *s, const Key *key, int key_count);
