// Stand-in of the database registry's row writer: see dbreg_iface.h.
#include "catalog/dbreg_iface.h"

#include <strings.h>

#include "catalog/cscan.h"
#include "catalog/cata_reg.h"
#include "catalog/systab_cols.h"
#include "catalog/table.h"
#include "catalog/table_row_iface.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "storage/record.h"

// Builds one record in the current memory context, sets its columns by name and hands it to
// insert_table_row, whose result goes back to the caller. time_zone must not be null, since
// strcasecmp reads it.
int reg_database(int db_id, const char *name, int owner_id, char *charset, const char *time_zone,
                 const char *comments, int max_user_num, int max_dbc_num, int max_size, int max_tab_num,
                 int max_view_num, int max_seq_num, int max_trig_num, int max_proc_num, int max_pack_num,
                 int max_udt_num, int max_job_num, bool enable_encry, bool enable_policy, bool enable_audit,
                 unsigned char sto_zone, int encry_id) {
  Table *t = cata_sys_table(SYSTAB_DATABASES);
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db_id);
  set_field_str(r, t, "DB_NAME", name);
  set_field_i4(r, t, "USER_ID", owner_id);
  // Stored exactly as given: a literal "DEFAULT" stays in the row, and record_of_row replaces it
  // with def_charset at each load.
  set_field_str(r, t, "CHAR_SET", charset);
  // Resolved now, unlike the character set, so a later change of def_timezone does not alter this
  // row.
  set_field_str(r, t, "TIME_ZONE", strcasecmp(time_zone, "DEFAULT") == 0 ? def_timezone : time_zone);
  // Pairs each limit column with its argument, so the loop below writes them all as 4-byte
  // integers.
  const struct {
    const char *col;
    int v;
  } limits[] = {{"MAX_USER_NUM", max_user_num}, {"MAX_DBC_NUM", max_dbc_num},   {"MAX_SIZE", max_size},
                {"MAX_TAB_NUM", max_tab_num},   {"MAX_VIEW_NUM", max_view_num}, {"MAX_SEQ_NUM", max_seq_num},
                {"MAX_TRIG_NUM", max_trig_num}, {"MAX_PROC_NUM", max_proc_num}, {"MAX_PACK_NUM", max_pack_num},
                {"MAX_UDT_NUM", max_udt_num},   {"MAX_JOB_NUM", max_job_num}};
  for (auto &l : limits) set_field_i4(r, t, l.col, l.v);
  set_field_bool(r, t, "ENABLE_ENCRY", enable_encry);
  set_field_bool(r, t, "ENABLE_POLICY", enable_policy);
  set_field_bool(r, t, "ENABLE_AUDIT", enable_audit);
  // These three start from constants, not arguments; 0x100000 is 1048576.
  set_field_i4(r, t, "MAX_PACK_ID", 1024);
  set_field_i4(r, t, "MAX_OBJ_ID", 0x100000);
  set_field_i4(r, t, "MAX_USER_ID", 1);
  // A null or empty comment skips the column instead of storing an empty text.
  if (comments && *comments) set_field_dbstr(r, t, "COMMENTS", comments);
  set_field_i8(r, t, "CREATE_TIME", sys_time_us);
  set_field_i8(r, t, "MODIFY_TIME", sys_time_us);
  // With ONLINE set, the first load_info of this database caches its record.
  set_field_bool(r, t, "ONLINE", 1);
  set_field_bool(r, t, "DROPED", 0);
  set_field_i4(r, t, "ENCRY_ID", encry_id);
  set_field_i4(r, t, "STO_ZONE", sto_zone);
  return insert_table_row(t, r, 0);
}
