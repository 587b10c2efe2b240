// The XML expression forms of analysis (analyze_xml.cpp).
#pragma once

#include <vector>

#include "parser/expr_nodes.h"
#include "types/ttype.h"

struct Method;
struct Query;

// For a call of XMLELEMENT, XMLFOREST or XMLATTRIBUTES: every value argument
// that is not markup already is wrapped in (or, when known, folded into) its
// escaped text, and its type becomes CHAR; *all_known tells whether every
// argument is known (a constant or a bindable parameter) afterwards. False
// for any other function, which is left as it is.
bool xml_escape_args(Query *q, const Method *m, std::vector<Expr *> &args, TypeID *types, bool *all_known);
// A constant node (made in the current context) holding XMLCAST of value
// to the target type and modifier.
Expr *xmlcast(const ZPVar *value, TType *target, int modifier);
