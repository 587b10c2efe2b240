// The label functions' calls into the policy catalogue; see label_calls.h.
#include "security/label_calls.h"

#include <algorithm>
#include <cstring>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/systab.h"
#include "frame/memctx.h"
#include "security/policy.h"
#include "types/string/sess_func.h"

namespace {

// Contract: the NAME of the policy's level (SYS_LEVELS row PID, LID = the
// label's top 16 bits), null when there is none; then, in the catalogue's
// order of SYS_CATEGORIES rows of the policy, each category whose bit
// (CID - 1, as str_to_label sets it) is among the label's bits 0-47, ':'
// before the first and ',' before the others. A category that would take
// the text past 1997 bytes is left out.
char *label_text(int db, int pid, int64_t label) {
  constexpr size_t kCap = 2000;
  const int lid = static_cast<int>(static_cast<uint64_t>(label) >> 48);
  const uint64_t cats = static_cast<uint64_t>(label) & ((uint64_t{1} << kPolicyMaxCategories) - 1);
  char *out = static_cast<char *>(mc_alloc(curr_mem(), kCap));
  size_t len = 0;
  {
    ZPVar kp = cata_int_key(pid), kl = cata_int_key(lid);
    CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_LEVELS"), "PID", &kp, false));
    s->add_key("LID", &kl);
    const char *name = s->begin() && s->next() ? get_field_str(s.get(), "NAME") : nullptr;
    if (name == nullptr) {
      mc_free(out);
      return nullptr;
    }
    len = std::min(std::strlen(name), kCap - 1);
    std::memcpy(out, name, len);
  }
  out[len] = 0;
  ZPVar kp = cata_int_key(pid);
  CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_CATEGORIES"), "PID", &kp, false));
  bool first = true;
  if (s->begin())
    while (s->next()) {
      const int cid = get_field_i4(s.get(), "CID");
      if (cid < 1 || cid > kPolicyMaxCategories || (cats & (uint64_t{1} << (cid - 1))) == 0) continue;
      const char *name = get_field_str(s.get(), "NAME");
      if (name == nullptr) continue;
      const size_t n = std::strlen(name);
      if (n + len > 1997) continue;
      out[len++] = first ? ':' : ',';
      std::memcpy(out + len, name, n);
      len += n;
      out[len] = 0;
      first = false;
    }
  return out;
}

}  // namespace

void install_label_func_calls() { label_func_calls = {get_policy_id, str_to_label, label_text}; }
