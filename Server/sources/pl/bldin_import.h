// The import package's handlers: loading a table from rows that the
// client streams on the calling session.
#pragma once

#include "types/ttype.h"

void bldin_import_from_txt(SysFuncArgs *args, ZPVar *result);
void bldin_import_from_net(SysFuncArgs *args, ZPVar *result);

// The stream import (name in UTF-8, mode, import mode, separator; the rows
// loaded): installed by the services layer when the server starts; null
// (the routines raise 245) until then.
extern long (*bldin_import_stream_fn)(const char *name, int mode, int import_mode, char separator);
