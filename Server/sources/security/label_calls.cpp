// The label functions' calls into the policy catalogue; see label_calls.h.
#include "security/label_calls.h"

#include "security/policy.h"
#include "types/string/sess_func.h"

void install_label_func_calls() { label_func_calls = {get_policy_id, str_to_label}; }
