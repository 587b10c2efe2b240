// Hands the policy catalogue's label services to the label functions of the
// type layer (LABEL_FROM_CHAR, LABEL_STR_CMP).
#pragma once

// Fills label_func_calls (types/string/sess_func.h); at boot.
void install_label_func_calls();
