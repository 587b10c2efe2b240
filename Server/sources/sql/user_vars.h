// The SET statement of user session variables (SET @a = expr, @b := expr).
#pragma once

struct List;

// Runs the assignments in order: each value is analysed in an empty query,
// refused with 1283 when it holds a sub-query, planned, evaluated and stored
// (update_variable) before the next item is analysed, so later items see the
// earlier ones; an error leaves the items before it stored.
void reg_variables(List *items);
