// The remote calls of the B-tree let checks: each runs on the node that
// holds the let's store what btlet_check_irows, btlet_get_min_val and
// btlet_get_max_val do locally. The node messaging is not built: a call to
// another node fails as for a dead node (error 1125); see
// btlet_rfc_iface.cpp.
#pragma once

#include <cstdint>

struct ZPVar;

int rfc_check_btlet(uint16_t node, uint32_t sto, const uint16_t *key_types, int key_num);
void rfc_btlet_get_min_val(uint16_t node, uint32_t sto, ZPVar *cells, int n);
void rfc_btlet_get_max_val(uint16_t node, uint32_t sto, ZPVar *cells, int n);
