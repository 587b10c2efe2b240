// ALTER ... RECOMPILE and DISASSEMBLE: recompiling a stored routine or view
// from its stored text, and the byte-code listing of a compiled routine as
// a one-row result. The listing and the package services belong to PL,
// which installs them here at start-up (pl_code_calls).
#pragma once

struct DisassembleStmt;
struct Procedure;
struct RecompileStmt;

// What PL gives these statements. disassemble_proc renders the listing of
// unit p, named name, into the current memory context (its length back; a
// null p is a routine without a usable unit: the "Invalid" text); the
// package calls are null until packages are stored, and the statements
// then refuse packages with 245.
struct PlCodeCalls {
  int (*disassemble_proc)(const Procedure *p, const char *name, char **text);
  // The listing of package id of database db (every compiled member), or
  // false when db holds no package of that id.
  bool (*disassemble_package)(int db, int package_id, char **text, int *len);
  // Recompiles package name of database db (its specification and body).
  void (*recompile_package)(int db, const char *name);
};
extern PlCodeCalls pl_code_calls;

// Runs ALTER PROCEDURE | FUNCTION | VIEW | PACKAGE | TYPE | TRIGGER | TABLE
// name RECOMPILE in the DDL bracket.
void ddl_recompile(RecompileStmt *stmt);
// Runs DISASSEMBLE name: one row of one column DISASSEMBLE (CHAR) to the
// client.
void ddl_disassemble(DisassembleStmt *stmt);

// Recompiles routine name of database db from its stored text: the owner,
// or a user with ALTER on it, only (168); 330 when name is no routine. On
// success VALID turns true, the dependency rows are those of the new unit
// and the cached copy is closed (the next call opens the new one); a text
// that no longer compiles raises its error and changes nothing.
void recompile_procedure(int db, const char *name);
// The same for a view: its query is analysed again (the analysis error
// raised and nothing changed when it fails); on success VALID turns true
// and its column rows are those of the new analysis.
void recompile_view(int db, const char *name);
