// Path search over a tree, and the location of a node in its tree.
#include "types/json/json_path.h"
#include "types/json/json_wrapper.h"

namespace {

using LegIter = ZPStdVector<const JsonPathLeg *>::const_iterator;

// Contract: appends to results the nodes that the legs [leg, end) select
// from dom, in document order (elements by index, members in key order, a
// node before its descendants). With a duplicate set a node already found
// is not appended again. True on failure (a leg of an unknown kind).
bool find_child_doms(JsonDom *dom, LegIter leg, LegIter end, bool auto_wrap, bool only_need_one,
                     ZPStdSet<JsonDom *> *duplicates, ZPStdVector<JsonDom *> *results) {
  if (leg == end) {
    if (duplicates && !duplicates->insert(dom).second) return false;
    results->push_back(dom);
    return false;
  }
  const JsonPathLeg *l = *leg;
  LegIter next = leg + 1;
  int kind = dom->json_type();
  auto done = [&] { return only_need_one && !results->empty(); };
  switch (l->kind) {
    case JPL_MEMBER: {
      if (kind != JSON_OBJECT) return false;
      JsonDom *child = static_cast<JsonObject *>(dom)->get(l->member_name);
      if (!child) return false;
      return find_child_doms(child, next, end, auto_wrap, only_need_one, duplicates, results);
    }
    case JPL_MEMBER_WILDCARD: {
      if (kind != JSON_OBJECT) return false;
      for (const auto &m : *static_cast<JsonObject *>(dom)) {
        if (done()) return false;
        if (find_child_doms(m.value.get(), next, end, auto_wrap, only_need_one, duplicates, results)) return true;
      }
      return false;
    }
    case JPL_ARRAY_CELL: {
      if (kind == JSON_ARRAY) {
        auto *a = static_cast<JsonArray *>(dom);
        size_t n = a->size();
        if (l->first.index >= n) return false;
        size_t i = l->first.from_end ? n - 1 - l->first.index : l->first.index;
        return find_child_doms((*a)[i], next, end, auto_wrap, only_need_one, duplicates, results);
      }
      if (auto_wrap && l->is_autowrap())
        return find_child_doms(dom, next, end, auto_wrap, only_need_one, duplicates, results);
      return false;
    }
    case JPL_ARRAY_RANGE:
    case JPL_ARRAY_WILDCARD: {
      if (kind == JSON_ARRAY) {
        auto *a = static_cast<JsonArray *>(dom);
        auto r = l->get_array_range(a->size());
        for (size_t i = r.first; i < r.second; i++) {
          if (find_child_doms((*a)[i], next, end, auto_wrap, only_need_one, duplicates, results)) return true;
          if (done()) return false;
        }
        return false;
      }
      if (auto_wrap && l->is_autowrap())
        return find_child_doms(dom, next, end, auto_wrap, only_need_one, duplicates, results);
      return false;
    }
    case JPL_ELLIPSIS: {
      if (find_child_doms(dom, next, end, auto_wrap, only_need_one, duplicates, results)) return true;
      if (kind == JSON_ARRAY) {
        for (const auto &e : *static_cast<JsonArray *>(dom)) {
          if (done()) return false;
          if (find_child_doms(e.get(), leg, end, auto_wrap, only_need_one, duplicates, results)) return true;
        }
      } else if (kind == JSON_OBJECT) {
        for (const auto &m : *static_cast<JsonObject *>(dom)) {
          if (done()) return false;
          if (find_child_doms(m.value.get(), leg, end, auto_wrap, only_need_one, duplicates, results)) return true;
        }
      }
      return false;
    }
    default:
      return true;
  }
}

}  // namespace

// Contract: see the header. A duplicate set is built only when the path can
// reach one node twice: an ellipsis followed by another ellipsis or, with
// auto_wrap, by a leg that wraps.
bool JsonDom::seek(const JsonSeekablePath &path, size_t legs, ZPStdVector<JsonDom *> *results,
                   bool auto_wrap, bool only_need_one) {
  LegIter begin = path.begin(), end = path.begin() + static_cast<ptrdiff_t>(legs);
  bool need_set = false;
  LegIter it = begin;
  while (it != end && (*it)->kind != JPL_ELLIPSIS) ++it;
  if (it != end) {
    for (++it; it != end && !need_set; ++it)
      need_set = (*it)->kind == JPL_ELLIPSIS || (auto_wrap && (*it)->is_autowrap());
  }
  if (!need_set) return find_child_doms(this, begin, end, auto_wrap, only_need_one, nullptr, results);
  ZPStdSet<JsonDom *> dups;
  return find_child_doms(this, begin, end, auto_wrap, only_need_one, &dups, results);
}

bool JsonWrapper::seek(const JsonSeekablePath &path, size_t legs, ZPStdVector<JsonWrapper> *results,
                       bool auto_wrap, bool only_need_one) const {
  // The text form raises 1308 here; no value finds nothing.
  if (type() == JSON_ERROR) return false;
  ZPStdVector<JsonDom *> found;
  bool failed = dom_->seek(path, legs, &found, auto_wrap, only_need_one);
  for (JsonDom *d : found) {
    ZPStdUniquePtr<JsonDom> c = d->clone();
    if (!c) failed = true;
    results->emplace_back(c.release(), false);
  }
  return failed;
}

// Contract: the legs from the root down to this node: a member leg under
// an object parent (the key holding this node), a plain cell leg under an
// array parent (this node's position).
JsonPath JsonDom::get_location() const {
  JsonPath path;
  for (const JsonDom *n = this; n->parent(); n = n->parent()) {
    const JsonContainer *p = n->parent();
    if (p->json_type() == JSON_OBJECT) {
      for (const auto &m : *static_cast<const JsonObject *>(p)) {
        if (m.value.get() == n) {
          path.append(new JsonPathLeg(m.key.data(), m.key.size()));
          break;
        }
      }
    } else {
      const auto *a = static_cast<const JsonArray *>(p);
      for (size_t i = 0; i < a->size(); i++) {
        if ((*a)[i] == n) {
          path.append(new JsonPathLeg(JPL_ARRAY_CELL, JsonArrayIndex{i, false}));
          break;
        }
      }
    }
  }
  path.reverse();
  return path;
}
