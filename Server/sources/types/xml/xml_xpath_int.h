// The expression tree of the path language, shared by its compiler, its
// evaluator and its function library (nothing outside types/xml includes it).
#pragma once

#include <string>
#include <vector>

#include "types/xml/xml_xpath.h"

namespace xmlx {

enum class Op : uint8_t {
  Comma, Or, And, GenCmp, ValCmp, Range, Add, Sub, Mul, Div, IDiv, Mod, Neg, Union,
  If, Some, Every, Path, Step, Filter, Literal, Var, Dot, Call
};
enum class Cmp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };
enum class Axis : uint8_t {
  Child, Descendant, DescendantOrSelf, Self, Parent, Ancestor, AncestorOrSelf, Attribute,
  FollowingSibling, PrecedingSibling, Following, Preceding
};
enum class Test : uint8_t { Name, AnyName, NsWild, LocalWild, AnyNode, Text, Comment, PI, Element, AttrKind, DocNode };
enum class PathStart : uint8_t { Relative, Root, RootDescendant };

struct Expr {
  Op op;
  size_t off = 0;
  Cmp cmp = Cmp::Eq;
  // Path: kids are the steps; desc[i] marks "//" before step i (i >= 1).
  PathStart start = PathStart::Relative;
  std::vector<bool> desc;
  std::vector<ExprPtr> kids;
  std::vector<ExprPtr> preds;
  // Step
  Axis axis = Axis::Child;
  Test test = Test::AnyNode;
  std::string prefix, local;  // name tests (UTF-8)
  std::u16string local16;
  // Literal
  Item lit;
  // Call, Var, Some/Every: name; the variables of a quantifier in vars
  std::string name;
  std::vector<std::string> vars;
  int fn = -1;  // function number of the library
};

// The function library: the number of a function by name and arity, or -1
// (unknown); -2 for a function that would open a resource.
int fn_lookup(const std::string &name, size_t argc);

struct EvalCtx;
struct Focus {
  const Item *item = nullptr;
  size_t pos = 0, size = 0;
};
Seq eval(EvalCtx &c, const Expr &e, const Focus &f);
Seq fn_call(EvalCtx &c, const Expr &e, const Focus &f);

// Shared evaluation helpers.
[[noreturn]] void dyn_error(const Expr &e, const std::string &why);
Seq atomise(const Seq &s);
bool ebv(const Expr &e, const Seq &s);
double to_double(const Item &a);
std::string num_text(const Item &a);
bool parse_double(const std::string &s, double *out);

}  // namespace xmlx
