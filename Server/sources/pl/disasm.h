// The byte-code listing of a compiled unit, as DISASSEMBLE shows it: the
// unit's variable descriptions, then one line per instruction with its
// address, in address order. It reads the unit's code, constant area,
// position table and variable descriptions and never changes them.
#pragma once

#include <cstdint>

struct Procedure;

// Contract: renders p's listing into a NUL-terminated text allocated in the
// thread's current memory context, stores it in *text and returns its
// length. An invalid unit gives exactly "\r\nProcedure <name>: Invalid\r\n",
// a valid one without code or positions "\r\nProcedure <name>: No code\r\n".
// Otherwise "\r\nProcedure <name> \r\nVarriables:\r\n", one
// "\taddr:[proc_no,slot] tid:[type] name:[name]\r\n" per variable,
// "Codes:\r\n" and one "\t<address>\t<line>\r\n" per instruction reached by
// walking the code from the entry, the exception tables and the
// nested-procedure tables (a JMP has no line, its target is walked on; an
// address is shown once). Where an instruction holds a pointer the listing
// names what it points at (the called routine, the built-in function),
// never the address. Reads stay inside the unit's code and constant area.
int disassemble_proc(const Procedure *p, char **text);

// The same for a routine that has no usable unit (p null): the "Invalid"
// text under name. Installed as the listing service of DISASSEMBLE.
int disassemble_named(const Procedure *p, const char *name, char **text);
// Installs the listing service (sql/ddl_recompile.h) at start-up.
void install_pl_code_calls();
