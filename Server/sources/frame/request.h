// The request record: one client request's bound parameters as the request
// handler passes them on. The command log prints them and the analyser binds
// the "?" and ":name" placeholders to them (frame/cmdlog.h's thd_request).
#pragma once

#include <cstdint>

#include "frame/zpvar_rec.h"

struct SessionState;

// One bound parameter of a request.
struct ZPParam {
  int32_t type_id;
  int32_t direction;  // bit 2: output parameter
  char *name;         // UTF-8, or null
  int32_t data_len;   // the length the client declared
  ZPVar value;
};

// One client request as the request handler passes it on.
struct Request {
  SessionState *dbc;
  int32_t groups;     // parameter groups
  int32_t per_group;  // parameters per group
  ZPParam *params;    // groups x per_group records, or null
};
