// EXECUTE and CALL of a stored procedure or function from a client (the
// function's value as 'O', OUT parameters bound to request parameters as
// 'P'), and EXECUTE IMMEDIATE of a computed text.
#pragma once

struct ExecuteStmt;

// Runs the statement (node 737) inside a read-write command: EXECUTE
// IMMEDIATE when it carries a text expression, else the call.
void run_execute_stmt(ExecuteStmt *st);
// Installs run_execute_stmt as the dispatcher's handler of node 737.
void install_execute_stmt();
