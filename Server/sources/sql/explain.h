// EXPLAIN: the text of a plan's operator tree, one line per operator, sent
// to the client as a one-row result in the column "plan_path". The plan is
// only read: no operator is initialised or asked for a row.
//
// Line layout: lines are separated by CR LF and the text ends without one.
// The top operator of a tree stands at level 1 behind "1" and three spaces;
// an operator at level L >= 2 stands behind CR LF, min(L, 200) in decimal
// and spaces up to 2 * min(L, 200) + 2 characters. Each line names the
// operator, its step and input numbers, its estimated cost and rows (no
// fractional digits) and, for table and index access, the table and index:
// by name when the operator keeps their open handles, else by id.
#pragma once

struct DMLNode;
struct XString;
class Scan;

// The deepest level printed; deeper operators print at this level.
constexpr int kExplainMaxLevel = 200;
// The bytes of one operator's line; longer lines are cut.
constexpr int kExplainLineLen = 1024;

// Appends op's line (without its prefix) and then, for each input in
// order, the prefix of level min(depth, 200) and the input's own lines,
// walked with that level plus one. Nothing for a null op; an operator kind
// without a line leaves its prefix alone and shows no inputs.
void form_explain_str(Scan *op, int depth, XString &out);

// The whole text of a plan root, in a fresh buffer of the current memory
// context: the tree of an INSERT, UPDATE, DELETE or MERGE; of a SELECT
// after its WITH queries ("With Query(name)" sections, then "Main Query");
// empty without a root operator and for any other kind. A multi-table
// INSERT raises 245 until its plan exists.
char *explain_text(DMLNode *root);

// Sends explain_text(root) to the session's client as the "plan_path"
// result.
void dml_explain(DMLNode *root);
