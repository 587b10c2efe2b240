// MERGE execution: the rows of the join of source and target, each either
// changing the target row it matched (WHEN MATCHED THEN UPDATE) or adding a
// target row (WHEN NOT MATCHED THEN INSERT), each clause under its optional
// condition; the count message 'U' of the rows changed and added.
#pragma once

struct MergeIntoNode;

// Executes a MERGE. Errors are raised; rows changed before an error stay in
// the transaction until the caller rolls the statement back.
void do_merge_into(MergeIntoNode *root);
