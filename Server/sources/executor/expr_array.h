// The evaluation of the expression nodes over array values: the ARRAY[...]
// constructor (927: its leaf elements into one array of its dimensions)
// and subscripts, slices and element assignment (926), through the array
// operations of types/array.
#pragma once

#include "types/zpvar.h"

struct Eval;

// Evaluates e (one of the tags above) into result; false for another tag.
bool eval_array_node(Eval *e, ZPVar *result, char *ws);
