// Stand-in for the wire form of plans (plan shipping to other nodes): the
// writers of expression bounds. Plans do not travel yet, so the writers
// raise 245 (not supported).
#pragma once

struct IKey;
struct PlanMsg;

// Writes the range count, the column count of the first low bound and each
// range's low and high bound.
void msg_put_ikeys(PlanMsg *m, const IKey *low, const IKey *high, int nranges);
// Writes one bound: its column count, then per column its marker or 0 and
// the expression.
void msg_put_ikey(PlanMsg *m, const IKey *k);
