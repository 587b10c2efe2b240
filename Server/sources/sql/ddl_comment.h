// COMMENT ON: stores, replaces or clears the COMMENTS column of one
// catalog row.
#pragma once

struct CommentStmt;

// The statement in the DDL bracket, without an audit step: the name is
// split and checked, the row of the object's system table found, the alter
// privilege checked, and only COMMENTS written (an empty or absent text
// stores NULL). Every failure raises and leaves the old comment.
void ddl_comment(CommentStmt *stmt);
