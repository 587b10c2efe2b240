// The table of the system variables and its lookup.
#include "frame/sysvar_tab.h"

#include "frame/error.h"

volatile bool g_debug_print = false;
volatile int msg_timeout = 0;

const SysVarEntry sys_var_tab[SYS_VAR_NUM] = {
    {"BUILD_TIME", VAR_BUILD_TIME, 1, 1, "程序构建时间"},
    {"CATA_CAPS", VAR_CATA_CAPS, 1, 1, "大小写是否敏感，与zept.ini中cata_case_sensitive取值相反"},
    {"CHARSETS", VAR_CHARSETS, 1, 1, "系统支持的字符集列表"},
    {"CLUSTERS", VAR_CLUSTERS, 0, 1, "集群信息，类似sys_clusters系统表"},
    {"CLUSTER_FAULT_LEVEL", VAR_CLUSTER_FAULT_LEVEL, 1, 0, "集群错误级别，大于0时表示只读"},
    {"COPYRIGHT", VAR_COPYRIGHT, 1, 1, "版权信息"},
    {"CRYPTO_LIB", VAR_CRYPTO_LIB, 1, 1, "当前链接密码库"},
    {"CTL_VARS", VAR_CTL_VARS, 0, 1, "当前节点控制信息"},
    {"DATA_TYPES", VAR_DATA_TYPES, 1, 1, "系统支持的数据类型列表"},
    {"DB_INFO", VAR_DB_INFO, 1, 1, "当前库信息"},
    {"DB_KERNEL", VAR_DB_KERNEL, 1, 1, "内核版本"},
    {"DEBUG_PRINT", VAR_DEBUG_PRINT, 1, 0, "是否启用调试信息打印"},
    {"ENCRYPTORS", VAR_ENCRYPTORS, 0, 1, "当前节点加密机列表(仅全局系统安全员可查看)"},
    {"EXCLUDE_ERRNO", VAR_EXCLUDE_ERRNO, 1, 0, "不记入ERROR.LOG的错误号"},
    {"GSTORES", VAR_GSTORES, 0, 1, "全局存储信息"},
    {"INSTALL_PATH", VAR_INSTALL_PATH, 1, 1, "数据版安装路径"},
    {"MACHINE_TYPE", VAR_MACHINE_TYPE, 1, 1, "当前数据库运行机器CPU架构"},
    {"MAINTENANCE_MODE", VAR_MAINTENANCE_MODE, 1, 0, "是否维护模式"},
    {"MEM_STATUS", VAR_MEM_STATUS, 1, 1, "内存使用情况"},
    {"METHODS", VAR_METHODS, 1, 1, "系统内置函数列表"},
    {"MSG_TIMEOUT", VAR_MSG_TIMEOUT, 1, 1, "当前节点消息超时重发时间"},
    {"MSG_TIMEOUT_ALL", VAR_MSG_TIMEOUT_ALL, 1, 1, "集群节点消息超时重发时间"},
    {"OPERATORS", VAR_OPERATORS, 1, 1, "系统内置操作符"},
    {"OS_TYPE", VAR_OS_TYPE, 1, 1, "当前数据库运行操作系统名"},
    {"RUN_INFO", VAR_RUN_INFO, 1, 1, "系统运行信息"},
    {"SERVER_INFO", VAR_SERVER_INFO, 1, 1, "当前节点TCP监听服务端口"},
    {"SYS_VARS", VAR_SYS_VARS, 1, 1, "系统变量列表，类似sys_vars系统表"},
    {"THD_STATUS", VAR_THD_STATUS, 1, 1, "线程状态信息"},
    {"TRACE_PRINT", VAR_TRACE_PRINT, 1, 0, "是否打印跟踪信息"},
    {"VERSION", VAR_VERSION, 1, 1, "数据版本信息"},
    {"VERSION_NUM", VAR_VERSION_NUM, 1, 1, "数据数字版本信息"},
    {"WORK_PATH", VAR_WORK_PATH, 1, 1, "数据版工作路径"},
};

namespace {

char sysvar_fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares two names after folding ASCII letters to upper case, characters
// as signed bytes; a proper prefix sorts first.
int sysvar_name_cmp(const char *a, const char *b) {
  for (;; ++a, ++b) {
    signed char x = static_cast<signed char>(sysvar_fold(*a));
    signed char y = static_cast<signed char>(sysvar_fold(*b));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

}  // namespace

// Contract: halving search over the sorted table; 0 when the name is no
// system variable; for a SET a read-only entry raises 1289 with the name as
// the statement spelled it.
VarToken get_var_token(const char *name, bool for_set) {
  if (name == nullptr) return VAR_NONE;
  int lo = 0, hi = SYS_VAR_NUM - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = sysvar_name_cmp(sys_var_tab[mid].name, name);
    if (c > 0) {
      hi = mid - 1;
    } else if (c < 0) {
      lo = mid + 1;
    } else {
      if (for_set && sys_var_tab[mid].read_only) zp_raise(ZP_ERROR, ERR_SYSVAR_CANNOT_MODIFY, name);
      return sys_var_tab[mid].token;
    }
  }
  return VAR_NONE;
}

const SysVarEntry *sys_var_entry(VarToken token) {
  for (const SysVarEntry &e : sys_var_tab)
    if (e.token == token && token != VAR_NONE) return &e;
  return nullptr;
}
