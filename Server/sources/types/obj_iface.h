// Object values held in cells (PL composites, in-memory large values): the
// interpreter's copy and free operations.
#pragma once

void *clone_obj(void *obj);
void free_obj(void *obj);
