// Containers of the backup layer, which does not exist yet: opening one
// raises "not supported", so no caller mistakes a container for an
// unknown file.
#include "storage/backup_iface.h"

#include "frame/error.h"

BackupFile *bf_open(const char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

void bf_close(BackupFile *bf) { delete bf; }
