// SUM over the integer types in 64 bits, standing in for SUM over NUMERIC of
// an integer argument cast to NUMERIC (see int_sum.cpp).
#pragma once

#include "types/registry.h"
#include "types/ttype.h"

// The record that computes SUM over NUMERIC `a` of a value of integer type
// `from` (TINYINT, SMALLINT, INTEGER, BIGINT) cast to NUMERIC without a
// precision, straight from the integer: the same answer and errors. Null
// when `a` is not SUM over NUMERIC or `from` is no integer type.
const Aggre *int_sum_for(const Aggre *a, TypeID from);
