// The result sets of SHOW for the server's information entries (addresses,
// current database, character sets, memory, run counters, control record,
// cluster nodes, variable list, muted error numbers) and the one-row answer
// of SHOW for a server parameter.
//
// Every writer makes its checks before the header, so a failing SHOW sends
// nothing of its own. Headers use modifier -1 and flags 0; under RESULT =
// CHAR every column is announced as CHAR while the values keep the output
// of their types.
#pragma once

struct SessionState;

// SERVER_INFO: SERVER_NAME, SERVER_IP, SERVER_PORT; one row per IPv4, then
// per IPv6 address of this host (562 when the host name cannot be read).
void send_server_info(SessionState *dbc);
// DB_INFO: the session's current database (603 without one, 563 when the
// catalog cache does not hold it).
void send_db_info(SessionState *dbc);
void send_charsets_info(SessionState *dbc);
void send_mem_state(SessionState *dbc);
void send_run_info(SessionState *dbc);
void send_ctl_info(SessionState *dbc);
void send_cluster_info(SessionState *dbc);
// SYS_VARS: the system variables, then the server parameters.
void send_variable_info(SessionState *dbc);
// EXCLUDE_ERRNO: one row per muted error number, ascending.
void send_exclude_errno(SessionState *dbc);

// The value of the server parameter name as a one-row result named as
// given and typed by the parameter; false (nothing sent) when there is no
// such parameter.
bool show_setup(SessionState *dbc, const char *name);

// The texts answered by SHOW besides the product text and the build stamp
// (zp_version_text, zp_build_info_text: frame/process.h).
extern const char *const show_old_version_text;  // VERSION under use_old_product_name
extern const char *const show_kernel_text;       // DB_KERNEL
extern const char *const show_copyright_text;    // COPYRIGHT
enum { SHOW_VERSION_NUM = 1210007, SHOW_PROTO_VERSION = 25001 };
