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
struct VerbScan;
template <class T>
struct XVector;
class Scan;

// The deepest level printed; deeper operators print at this level.
constexpr int kExplainMaxLevel = 200;
// The bytes of one operator's line; longer lines are cut.
constexpr int kExplainLineLen = 1024;

// The inputs an operator's line shows under it, in order.
struct ExplainInputs {
  Scan *op[2] = {nullptr, nullptr};
  int n = 0;
};

// Appends op's line text (without its prefix), formatted into a line
// buffer of kExplainLineLen bytes, and reads the inputs shown under it;
// false, with nothing appended and no inputs, for a kind without a line.
// The plain and the verbose walks share it.
bool explain_add_line(Scan *op, XString &out, ExplainInputs &in);

// The prefix of a line below a tree's first: CR LF, number in decimal and
// spaces up to 2 * m + 2 characters, m clamped at kExplainMaxLevel. The
// plain text prints the level as the number, the verbose text the line's
// number.
void explain_prefix(XString &out, int number, int m);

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

// ---- EXPLAIN VERBOSE ---------------------------------------------------------
//
// The same operator lines, numbered in output order (an operator, then each
// input's whole subtree in turn), with the prefix of a line below the first
// showing its number instead of its level. After a tree's lines comes the
// Tips rule and, one per line, the conditions of the operators: "N   "
// (head_tips), "scan_filter: " or "join_filter: " and the condition as
// text. Every sub-query a condition uses is printed there as "SublkExpr_"
// and a number, counted across the whole statement, and its plan follows as
// a section of its own, headed by that name and ":".

// The verbose walk of op, whose prefix the caller has written: appends its
// line, its tips under number line_no to tips and the sub-queries they name
// to subs, then each input behind the next number's prefix, walked with
// level min(depth, 200) + 1. On return line_no is the last number written.
void form_explain_str(Scan *op, int depth, int &line_no, XString &out, XString &tips, XVector<VerbScan> &subs,
                      int &sub_no);

// One section: the name and ":" CR LF (when name is not null), first_no
// left-aligned in 2 * depth characters, the tree of root (a Scan) numbered
// from first_no, CR LF, the Tips rule, the tips, CR LF; then the section of
// each sub-query the tips named, in order (depth 2, from number 1).
void scan_verbose(char *name, void *root, int depth, int first_no, XString &out, int &sub_no);

// n in decimal, its first four digits at most, left-aligned in four
// characters and terminated, into buf (five bytes at least); returns buf.
char *head_tips(char *buf, int n);

// The verbose text of a plan root, in a fresh buffer of the current memory
// context: as explain_text, each tree a section of its own, and after the
// main section of a SELECT a "Target(name)" section for each output column
// computed by a sub-query. A multi-table INSERT raises 245.
char *explain_verbose_text(DMLNode *root);

// Sends explain_verbose_text(root) to the session's client as the
// "plan_path" result.
void dml_explain_verbose(DMLNode *root);
