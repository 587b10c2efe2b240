// LOAD VOCABLE TABLE and RECOMPILE VOCABLE TABLE: the DBA's loading and
// compiling of full-text vocabularies (storage/vocable.h).
#pragma once

#include "parser/gram_maint.h"

// Loads the named vocabulary into the registry (once per name); raises the
// load's error.
void ddl_load_vocable(LoadVocableStmt *stmt);
// Compiles the named word list, and loads it with AUTO LOAD; raises on
// failure.
void ddl_compile_vocable(CompileVocableStmt *stmt);
