// Parse-tree nodes, literal values and lists.
//
// Every tree the parser, the analyser, the planner and the executor build is
// made of plain records whose first field is a NodeTag. Statement, clause and
// expression nodes of the grammar carry four location words after the tag.
// Nodes and list cells are blocks of a memory context (with the context's
// owner header in front), so any of them can be freed without knowing where
// it came from; normally they die with their statement's context.
#pragma once

#include <cstdint>

struct MemCtx;

enum NodeTag : int32_t {
  T_Invalid = 0,
  // raw expression and clause nodes of the grammar
  T_TabNode = 100,
  T_JoinNode = 101,
  T_SubQryNode = 102,
  T_SortByNode = 103,
  T_GroupSetNode = 104,
  T_OpNode = 105,
  T_PriorNode = 106,
  T_AliasNode = 107,
  T_ConstNode = 108,
  T_Ident = 109,
  T_CursorAttrNode = 110,
  T_IdentArray = 111,
  T_InListNode = 113,
  T_VInListNode = 114,
  T_CoalesceNode = 115,
  T_LeastNode = 116,
  T_GreatestNode = 117,
  T_XmlCastNode = 118,
  T_WindowExpr = 119,
  T_TargetNode = 120,
  T_CastNode = 121,
  T_SubLinkNode = 122,
  T_CaseNode = 123,
  T_ArrayExpr = 124,
  T_CaseWhenNode = 125,
  T_InsertWhenNode = 126,
  T_NvlNode = 127,
  T_IfExprNode = 128,
  T_TextPattern = 129,
  T_ParamMarkNode = 130,
  T_BetweenNode = 131,
  T_LimitNode = 132,
  T_JsonBehaviorNode = 133,
  T_JsonOnNode = 134,
  T_JsonValueExpr = 135,
  T_MemberOfNode = 136,
  T_JsonArrayAggNode = 137,
  T_JsonObjectAggNode = 138,
  T_SetTargetNode = 139,
  T_IndexElem = 140,
  T_SerialDef = 141,
  T_ColumnDef = 142,
  T_ConstraintDef = 143,
  T_FkConstraint = 145,
  // literal values (151 and 157 only mark the value kind of a constant node)
  T_Boolean = 151,
  T_Integer = 152,
  T_Numeric = 153,
  T_String = 154,
  T_HexString = 155,
  T_BitString = 156,
  T_Null = 157,
  // analysed query and FROM items
  T_Query = 200,
  T_RTable = 202,
  T_RSubJoin = 203,
  T_RSubQry = 204,
  T_RSetOp = 205,
  T_JoinCond = 207,  // a join-condition record of the path search
  T_AggrNode = 210,  // an aggregate call of a query level
  T_SortItem = 211,  // an analysed ordering key
  T_PartiClipNode = 214,
  // analysed expressions (records in parser/expr_nodes.h; no kind has 259)
  T_Expr = 215,
  T_ExprCast = 216,
  T_ExprXmlCast = 217,
  T_ExprRownum = 218,
  T_ExprTreePseudo = 219,
  T_ExprMsublkAttr = 220,
  T_ExprAttr = 221,
  T_ExprIdxFilter = 222,
  T_ExprConst = 223,
  T_ExprCountStar = 224,
  T_ExprParam = 225,
  T_ExprConstructor = 226,
  T_ExprFunc = 227,
  T_ExprOp = 228,
  T_ExprBetween = 229,
  T_ExprAnd = 230,
  T_ExprOr = 231,
  T_ExprNot = 232,
  T_ExprMax = 233,
  T_ExprMin = 234,
  T_ExprCoalesce = 235,
  T_ExprLeast = 236,
  T_ExprGreatest = 237,
  T_ExprAggr = 238,
  T_ExprSubLink = 239,
  T_ExprCase = 240,
  T_ExprWhen = 241,
  T_ExprMultiIns = 242,
  T_ExprMultiInsWhen = 243,
  T_ExprNvl = 244,
  T_ExprIf = 245,
  T_ExprBoolTest = 246,
  T_ExprIsNull = 247,
  T_ExprIsNotNull = 248,
  T_ExprPrior = 249,
  T_ExprRecMember = 250,
  T_ExprRowMember = 251,
  T_ExprCompMember = 252,
  T_ExprTabMember = 253,
  T_ExprItabMember = 254,
  T_ExprVarrayMember = 255,
  T_ExprCvarrayMember = 256,
  T_ExprArray = 257,
  T_ExprArrayMember = 258,
  T_ExprIn = 260,
  T_ExprVIn = 261,
  T_ExprGrouping = 262,
  T_ExprGroupingId = 263,
  T_ExprWindowFunc = 264,
  T_ExprJsonDefRet = 265,
  T_ExprJsonValue = 266,
  T_ExprMemberOf = 267,
  // access paths of the path search (records in sql/plan_path.h; no path
  // of kinds 303, 306 and 312 is made)
  T_PathTabScan = 301,
  T_PathNestJoin = 302,
  T_PathHashJoin = 304,
  T_PathIdxJoin = 305,
  T_PathSubQry = 307,
  T_PathSubJoin = 308,
  T_PathHashSubLink = 309,
  T_PathIdxSubLink = 310,
  T_PathSetOp = 311,
  T_PathWithRef = 313,
  // key records of index paths (sql/plan_ikey.h)
  T_BKeyComb = 314,
  T_BKey = 315,
  T_RKey = 316,
  T_FtKey = 317,
  // SQL statement nodes and their parts
  T_AlterCluStmt = 400,
  T_ShutdownStmt = 401,
  T_PrepareStmt = 402,
  T_DeallocateStmt = 403,
  T_InsertStmt = 404,
  T_InsertMultiTabStmt = 405,
  T_MergeIntoStmt = 406,
  T_DeleteStmt = 407,
  T_UpdateStmt = 408,
  T_SelectStmt = 409,
  T_AlterColumnItem = 410,
  T_AlterTableStmt = 411,
  T_AlterIndexStmt = 412,
  T_ChangeACLStmt = 414,
  T_ChangeAttrACLStmt = 415,
  T_OpenCursorStmt = 416,
  T_CloseCursorStmt = 417,
  T_ClusterStmt = 418,
  T_AnalyzeStmt = 419,
  T_CreateTabStmt = 420,
  T_DropStmt = 421,
  T_TruncateStmt = 422,
  T_CommentStmt = 423,
  T_ExtendStmt = 424,
  T_FetchStmt = 425,
  T_IndexStmt = 426,
  T_RecompileStmt = 431,
  T_EnableStmt = 432,
  T_LoadVocableStmt = 433,
  T_CompileVocableStmt = 434,
  T_GetLobStmt = 435,
  T_RecycleFlashBackStmt = 436,
  T_RecyclePurgeStmt = 437,
  T_CreateContextStmt = 438,
  T_RenameStmt = 439,
  T_NotifyStmt = 440,
  T_ListenStmt = 441,
  T_UnlistenStmt = 442,
  T_TransactionStmt = 443,
  T_ViewStmt = 444,
  T_LoadStmt = 445,
  T_LoginStmt = 446,
  T_LogoutStmt = 447,
  T_CreatedbStmt = 448,
  T_AlterdbStmt = 449,
  T_CreatespacStmt = 450,
  T_CreateDirStmt = 451,
  T_ShowDirStmt = 452,
  T_DropDirStmt = 453,
  T_VacuumStmt = 454,
  T_ExplainStmt = 455,
  T_CreateSeqStmt = 456,
  T_AlterSeqStmt = 457,
  T_VariableSetStmt = 458,
  T_VariableShowStmt = 459,
  T_CreateDomainStmt = 460,
  T_AlterDomainStmt = 461,
  T_DropDomainStmt = 462,
  T_CreateTrigStmt = 463,
  T_TriggerEvent = 464,
  T_TriggerRefAlias = 465,
  T_CreateUserStmt = 467,
  T_Grantee = 468,
  T_SysPrivItem = 469,
  T_AlterUserStmt = 470,
  T_QuotaItem = 471,
  T_LockStmt = 472,
  T_ConstraintsSetStmt = 473,
  T_CreateRoleStmt = 474,
  T_AlterRoleStmt = 475,
  T_ReindexStmt = 476,
  T_CheckPointStmt = 477,
  T_CreatePolicyStmt = 479,
  T_AlterPolicyStmt = 480,
  T_PolicyItem = 481,
  T_AlterUserPolicyStmt = 482,
  T_AlterTabPolicyStmt = 483,
  T_AuditStmt = 484,
  T_DropSessionStmt = 485,
  T_AbortSessionStmt = 486,
  T_ConnectPolicyStmt = 487,
  // encryption, schema and storage-clause nodes
  T_CreateEncryptStmt = 602,
  T_DropEncryptStmt = 603,
  T_EncryptStmt = 604,
  T_DecryptStmt = 605,
  T_StartEncryptdb = 606,
  T_CreateSchemaStmt = 607,
  T_AlterSchemaStmt = 608,
  T_AlterspacStmt = 609,
  T_ConstraintProp = 610,
  T_StoreProp = 611,
  T_PartiProp = 612,
  T_PartiItem = 613,
  T_IdxPartiSpec = 614,
  T_PhysiProp = 615,
  // PL units and statements, and a few utility statements
  T_PackDecl = 700,
  T_PackBody = 701,
  T_UdtDecl = 702,
  T_UdtBody = 703,
  T_CreProcedureStmt = 704,
  T_ProcDef = 706,
  T_ProcDecl = 708,
  T_FuncArg = 709,
  T_NamedArg = 710,
  T_ExtParamDef = 711,
  T_ExceptionItem = 712,
  T_VarDef = 713,
  T_PragmaDef = 714,
  T_Typenam = 716,
  T_TypeDef = 717,
  T_CursorDef = 718,
  T_LabelStmt = 719,
  T_StmtBlock = 720,
  T_VarAssign = 722,
  T_IfElseStmt = 723,
  T_ElsIfItem = 724,
  T_LoopStmt = 725,
  T_ForStmt = 726,
  T_ForallStmt = 727,
  T_ExceptionDef = 728,
  T_ThrowStmt = 729,
  T_CaseStmt = 731,
  T_WhenItem = 732,
  T_GotoStmt = 733,
  T_BreakStmt = 734,
  T_ReturnStmt = 735,
  T_ContinueStmt = 736,
  T_ExecuteStmt = 737,
  T_ExecIntoUsing = 738,
  T_ExePrepareStmt = 739,
  T_DisassembleStmt = 740,
  T_TraceStmt = 741,
  T_NullStmt = 742,
  T_PipeRowStmt = 743,
  T_BackupStmt = 745,
  T_ImportStmt = 746,
  T_CheckTabStmt = 748,
  T_CreateLinkStmt = 750,
  T_CreateSynonymStmt = 751,
  T_CreateMViewStmt = 752,
  // executable expressions (records in parser/eval_nodes.h); 907 and 944 to
  // 946 are grammar tags, 929 and 942 to 946 have no executable layout
  T_EvSetSubCol = 890,
  T_EvFieldVal = 891,
  T_EvIdxVal = 892,
  T_EvNewData = 893,
  T_EvOldData = 894,
  T_EvPriorCol = 895,
  T_EvLtreeCol = 896,
  T_EvConnRoot = 897,
  T_EvConnPath = 898,
  T_EvScanData = 899,
  T_EvInputCol = 900,
  T_CursorData = 901,
  T_EvFuncall = 902,
  T_EvConstructor = 903,
  T_EvCast = 904,
  T_EvXmlCast = 905,
  T_EvOper = 906,
  T_EvBoolTest = 908,
  T_EvIsNull = 909,
  T_EvIsNotNull = 910,
  T_EvAnd = 911,
  T_EvOr = 912,
  T_EvNot = 913,
  T_EvMax = 914,
  T_EvMin = 915,
  T_EvCoalesce = 916,
  T_EvLeast = 917,
  T_EvGreatest = 918,
  T_EvRowMember = 919,
  T_EvRecMember = 920,
  T_EvCurMember = 921,
  T_EvTabMember = 922,
  T_EvItabMember = 923,
  T_EvVarrayMember = 924,
  T_EvCvarrayMember = 925,
  T_EvArrayMember = 926,
  T_ArrayCommon = 927,
  T_EvRownum = 928,
  T_SubLk = 930,
  T_EvSublkRef = 931,
  T_EvCase = 932,
  T_EvNvl = 933,
  T_IfNode = 934,
  T_EvConst = 935,
  T_EvCountStar = 936,
  T_ParamVal = 937,
  T_InNode = 938,
  T_VInNode = 939,
  T_EvGrouping = 940,
  T_EvGroupingId = 941,
  T_EvUdtVal = 947,
  T_EvJsonDef = 948,
  T_JsonValueNode = 949,
  T_JsonMemberOfNode = 950,
  // further grammar nodes
  T_BoolTestNode = 907,
  T_AssistantStmt = 944,
  T_CreateProfileStmt = 945,
  T_ProfileItem = 946,
  T_VarListSetStmt = 951,
  T_UserVarNode = 952,
  T_CreateZoneStmt = 953,
  T_AlterZoneStmt = 954,
  T_DropZoneStmt = 955,
  T_PivotNode = 956,
  T_UnpivotNode = 957,
  T_ConstRowNode = 958,
};

// What every node shares.
struct Node {
  NodeTag tag;
};

// The head of a located node: the tag and the four location words. Offsets
// count bytes from the first byte of the request text (end: just past the
// construct); positions pack the line (high 16 bits) and the column (low 16
// bits), both counted from 0.
struct LocNode {
  NodeTag tag;
  int32_t start_offset;
  int32_t end_offset;
  int32_t start_pos;
  int32_t end_pos;
};

inline NodeTag node_tag(const void *n) { return static_cast<const Node *>(n)->tag; }
inline bool is_a(const void *n, NodeTag t) { return n != nullptr && node_tag(n) == t; }

// ---- allocation (zeroed body, tag written; raises the memory error) --------
Node *newNode(uint32_t size, NodeTag tag);                  // current context
Node *mcNewNode(MemCtx *ctx, uint32_t size, NodeTag tag);   // null ctx: global
Node *gNewNode(uint32_t size, NodeTag tag);                 // global context
Node *cataNewNode(uint32_t size, NodeTag tag);              // catalog context

template <class T>
inline T *new_node(NodeTag tag) {
  return reinterpret_cast<T *>(newNode(sizeof(T), tag));
}

// ---- literal values ----------------------------------------------------------
struct Value {
  NodeTag tag;  // T_Integer .. T_BitString
  union {
    int32_t ival;
    char *str;
  } val;
};

Value *makeInteger(int v);
Value *makeNumeric(char *text);
Value *makeString(char *text);
Value *makeHexString(char *text);
Value *makeBitString(char *text);
// The integer of an Integer; any other value's text read as a decimal number
// (see the definition for the exact reading).
int64_t longVal(const Value *v);

inline const char *strVal(const Value *v) { return v->val.str; }
inline int intVal(const Value *v) { return v->val.ival; }

// ---- lists ---------------------------------------------------------------------
// A list is its first cell; the empty list is null. The first cell's tail is
// the last cell (lists kept sorted by linserti leave it null); the tail of
// every other cell is null.
struct List {
  List *next;
  List *tail;
  union {
    void *ptr;
    int32_t ival;  // in the low half, the rest zero
    int64_t lval;
  } data;
};

inline void *lfirst(const List *c) { return c->data.ptr; }
inline int lfirsti(const List *c) { return c->data.ival; }
inline int64_t lfirstl(const List *c) { return c->data.lval; }
inline List *lnext(const List *c) { return c->next; }
inline List *llast(const List *l) { return l ? l->tail : nullptr; }

#define foreach_cell(cell, list) for (List *cell = (list); cell != nullptr; cell = cell->next)

List *lcons(void *ptr, List *list);
List *lconsi(int v, List *list);
List *mc_lcons(MemCtx *ctx, void *ptr, List *list);
List *cata_lcons(void *ptr, List *list);

List *lappend(List *list, void *ptr);
List *lappendi(List *list, int v);
List *lappendl(List *list, int64_t v);
List *mc_lappend(MemCtx *ctx, List *list, void *ptr);
List *mc_lappendi(MemCtx *ctx, List *list, int v);
List *mc_lappendl(MemCtx *ctx, List *list, int64_t v);
List *cata_lappend(List *list, void *ptr);
List *cata_lappendi(List *list, int v);

List *linserti(List *list, int v);
List *lconc(List *a, List *b);

void *nth(int n, const List *list);
int nthi(int n, const List *list);
int64_t nthl(int n, const List *list);
int length(const List *list);

int member(const void *ptr, const List *list);
int int_member(int v, const List *list);
int long_member(int64_t v, const List *list);
int member_no(const void *ptr, const List *list);
int int_member_no(int v, const List *list);

List *lremove(const void *ptr, List *list);
List *lremovei(int v, List *list);
List *ltruncate(int n, List *list);
int is_subseti(const List *a, const List *b);

void freeList(List *list);
void freeListD(List *list);
