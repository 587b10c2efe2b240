// The session layer's part of the virtual system tables: its row makers
// installed into the executor's dispatch (executor/vtab_rows.h), behind the
// check that only administrators read other users' sessions and the
// server's access rules.
#pragma once

// Installs the makers of SYS_SESSIONS, SYS_THD_STATUS, SYS_THD_SESSION,
// SYS_FORBIDDEN_IPS, SYS_BLACK_WHITE_LIST and the session variables of
// SYS_VARS, and the network context reported by SYS_MONITORS.
void install_vtab_net();

// Raises 168 unless the thread's user is the system or a member of DB_ADMIN
// or DB_AUDIT_ADMIN in the thread's database.
void vtab_check_admin();
