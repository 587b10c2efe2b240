// Key bounds of a B-tree let kept on another node. Stand-in until the
// remote let calls exist.
#pragma once

#include <cstdint>

struct ZPVar;

// The largest (smallest) key of the let in local store sto of node, one
// cell per key column (n cells). Raises 245 (not supported).
void rlet_get_max_val(uint16_t node, uint32_t sto, ZPVar *cells, int n);
void rlet_get_min_val(uint16_t node, uint32_t sto, ZPVar *cells, int n);
