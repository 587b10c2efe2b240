// The nested table the XML table functions fill: a table of objects, one
// per row, whose members are the row's cells. The procedural language's
// records and collections make them; until they are built, making one
// raises "not supported" (xml_tab_iface.cpp).
#pragma once

#include "types/ttype.h"

struct XmlTab;

// A new table with room for capacity rows.
XmlTab *xml_tab_new(int capacity);
// Appends a row object of n members (copied; a NULL cell is a NULL member).
void xml_tab_add_row(XmlTab *tab, const ZPVar *members, int n);
// Makes result hold the table.
void xml_tab_result(XmlTab *tab, ZPVar *result);
