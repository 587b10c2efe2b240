// Error numbers raised by the type framework and its registries that the
// shared error list does not name.
#pragma once

#include "frame/error.h"

enum TypeErrNo {
  TY_ERR_AMBIGUOUS_FUNC = 976,  // 候选函数%s出现多义性,请指明参数类型
};
