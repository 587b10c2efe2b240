// The JSON node classes: allocation, member and element changes, clones,
// depth, the merge of two documents and the merge patch.
#include "types/json/json_dom.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// Builds, changes, copies and merges trees of JSON nodes in which containers own their children
// and each child points back to its holder. Lookups by key go through lower_bound, which works
// only while members stay in key order. Changes to a container first call json_doc_touched, except
// in the adopt methods, which serve a reader still building its tree; deletion relies on this to
// tell whether a whole document can go at once. merge_doms and JsonObject::consume call each other
// down two trees, while merge_patch recurses on its own. The table here is indexed by JsonKind and
// must keep the order of that enum.
const char *const json_type_names[JSON_KIND_NUM] = {
    "NULL",   "DECIMAL", "INTEGER", "UNSIGNED INTEGER", "DOUBLE",    "STRING", "OBJECT", "ARRAY",
    "BOOLEAN", "DATE",   "TIME",    "DATETIME",         "TIMESTAMP", "OPAQUE", "ERROR"};

// ---- allocation ---------------------------------------------------------------

void *JsonDom::operator new(size_t size) { return mc_alloc(curr_mem(), size); }
void *JsonDom::operator new(size_t size, const std::nothrow_t &) { return mc_alloc(curr_mem(), size); }
void JsonDom::operator delete(void *p) noexcept { mc_free(p); }
void JsonDom::operator delete(void *p, const std::nothrow_t &) noexcept { mc_free(p); }
// The document is asked first because a successful drop has already freed the memory, so neither
// the destructor nor mc_free may run after it. Otherwise the virtual destructor deletes the
// children, and each of them comes through here in turn.
void JsonDom::operator delete(JsonDom *p, std::destroying_delete_t) noexcept {
  if (json_doc_drop(p)) return;
  p->~JsonDom();
  mc_free(p);
}

// ---- objects --------------------------------------------------------------------

JsonObject::Members::iterator JsonObject::lower_bound(const char *key, size_t len) {
  // The 0 is a dummy that the algorithm requires; the key sought is captured by the lambda. With
  // keys "b" and "aa" stored in that order, a search for "c" stops at "aa".
  return std::lower_bound(members_.begin(), members_.end(), 0, [&](const JsonMember &m, int) {
    return json_key_less(m.key.data(), m.key.size(), key, len);
  });
}

JsonObject::Members::const_iterator JsonObject::lower_bound(const char *key, size_t len) const {
  return const_cast<JsonObject *>(this)->lower_bound(key, len);
}

// lower_bound only gives the place where a key would stand, so its callers need this test for a
// real match. Comparing lengths first keeps memcmp inside both keys.
static bool key_is(const JsonMember &m, const char *key, size_t len) {
  return m.key.size() == len && std::memcmp(m.key.data(), key, len) == 0;
}

bool JsonObject::add_alias(const char *key, size_t len, ZPStdUniquePtr<JsonDom> value) {
  // The mark must end before a foreign child comes in: dropping the document at once runs no
  // destructors and would leave that child unfreed.
  json_doc_touched(this);
  if (!value) return true;
  value->set_parent(this);
  auto it = lower_bound(key, len);
  if (it != members_.end() && key_is(*it, key, len)) {
    // The old value is destroyed here, so pointers to it from get() become invalid. An insert
    // below shifts members but leaves the nodes where they are.
    it->value = std::move(value);
    return false;
  }
  members_.insert(it, JsonMember{ZPStdString(key, len), std::move(value)});
  return false;
}

bool JsonObject::add_clone(const ZPStdString &key, const JsonDom *dom) {
  if (!dom) return true;
  // A failed clone arrives as null, which add_alias reports as failure.
  return add_alias(key, dom->clone());
}

bool JsonObject::remove(const ZPStdString &key) {
  json_doc_touched(this);
  auto it = lower_bound(key.data(), key.size());
  if (it == members_.end() || !key_is(*it, key.data(), key.size())) return false;
  members_.erase(it);
  return true;
}

JsonDom *JsonObject::get(const char *key, size_t len) const {
  auto it = lower_bound(key, len);
  if (it == members_.end() || !key_is(*it, key, len)) return nullptr;
  return it->value.get();
}

size_t JsonObject::depth() const {
  size_t d = 0;
  // An empty object gives 1. For {"a":[1]} the number gives 1, the array 2 and the object 3.
  for (const auto &m : members_) d = std::max(d, m.value->depth());
  return d + 1;
}

ZPStdUniquePtr<JsonDom> JsonObject::clone() const {
  ZPStdUniquePtr<JsonObject> o(new JsonObject());
  o->members_.reserve(members_.size());
  for (const auto &m : members_) {
    ZPStdUniquePtr<JsonDom> v = m.value->clone();
    // Leaving here destroys o together with the members copied so far.
    if (!v) return nullptr;
    v->set_parent(o.get());
    // Members come in key order: appending keeps the copy ordered.
    o->members_.push_back(JsonMember{m.key, std::move(v)});
  }
  return o;
}

void JsonObject::replace_dom_in_container(const JsonDom *old, ZPStdUniquePtr<JsonDom> nw) {
  json_doc_touched(this);
  for (auto &m : members_) {
    if (m.value.get() == old) {
      // A null nw leaves the old child in place. Otherwise old is destroyed by the assignment and
      // must not be used afterwards.
      if (nw) {
        nw->set_parent(this);
        m.value = std::move(nw);
      }
      return;
    }
  }
}

// Contract: the members arrive in key order, no key repeated (the reader
// has checked); they are moved in as they are.
void JsonObject::adopt_members(JsonMember *first, size_t n) {
  // The members are not checked or sorted here; a wrong order would make later lookups by key miss
  // them.
  if (n == 0) return;
  for (size_t i = 0; i < n; i++) first[i].value->set_parent(this);
  members_.assign(std::make_move_iterator(first), std::make_move_iterator(first + n));
}

void JsonObject::adopt_members(JsonMember *first, const uint32_t *order, size_t n) {
  members_.reserve(n);
  for (size_t i = 0; i < n; i++) {
    JsonMember &m = first[order[i]];
    m.value->set_parent(this);
    members_.push_back(std::move(m));
  }
}

bool JsonObject::consume(ZPStdUniquePtr<JsonObject> other) {
  json_doc_touched(this);
  // The nodes of other change owner, so its document must lose the mark too. Otherwise deleting
  // other could free the memory of nodes this object now holds.
  json_doc_touched(other.get());
  for (auto &m : other->members_) {
    ZPStdUniquePtr<JsonDom> v = std::move(m.value);
    auto it = lower_bound(m.key.data(), m.key.size());
    if (it == members_.end() || !key_is(*it, m.key.data(), m.key.size())) {
      if (add_alias(m.key, std::move(v))) return true;
      continue;
    }
    // Both values are given up to the merge, which leaves the member empty until the result is
    // stored. For {"a":1} and {"a":2} the member becomes [1,2].
    ZPStdUniquePtr<JsonDom> merged = merge_doms(std::move(it->value), std::move(v));
    if (!merged) {
      // The member's value went into the failed merge: drop the member so
      // the object holds no null child.
      members_.erase(it);
      return true;
    }
    merged->set_parent(this);
    it->value = std::move(merged);
  }
  return false;
}

bool JsonObject::merge_patch(ZPStdUniquePtr<JsonObject> patch) {
  json_doc_touched(this);
  json_doc_touched(patch.get());
  for (auto &m : patch->members_) {
    ZPStdUniquePtr<JsonDom> value = std::move(m.value);
    // A JSON null in a patch means removal and is never stored; removing an absent key does
    // nothing.
    if (value->json_type() == JSON_NULL) {
      remove(m.key);
      continue;
    }
    if (value->json_type() != JSON_OBJECT) {
      add_alias(m.key, std::move(value));
      continue;
    }
    // An object patches the member's object, or a new empty one that
    // replaces whatever the member held.
    JsonDom *cur = get(m.key);
    // The patch object is not stored directly, because its own nulls must still act as removals.
    // Patching {} with {"a":{"b":null}} first adds an empty object under "a", then removes "b"
    // from it, and ends as {"a":{}}.
    if (!cur || cur->json_type() != JSON_OBJECT) {
      add_alias(m.key, ZPStdUniquePtr<JsonDom>(new JsonObject()));
      cur = get(m.key);
    }
    ZPStdUniquePtr<JsonObject> sub(static_cast<JsonObject *>(value.release()));
    if (static_cast<JsonObject *>(cur)->merge_patch(std::move(sub))) return true;
  }
  return false;
}

// ---- arrays -----------------------------------------------------------------------

bool JsonArray::insert_alias(size_t index, ZPStdUniquePtr<JsonDom> value) {
  json_doc_touched(this);
  if (!value) return true;
  value->set_parent(this);
  // An index past the end appends, so no gap can arise: inserting at 9 into [1,2] puts the value
  // at index 2.
  if (index >= elems_.size())
    elems_.push_back(std::move(value));
  else
    elems_.insert(elems_.begin() + static_cast<ptrdiff_t>(index), std::move(value));
  return false;
}

bool JsonArray::insert_clone(size_t index, const JsonDom *dom) {
  if (!dom) return true;
  return insert_alias(index, dom->clone());
}

bool JsonArray::remove(size_t index) {
  json_doc_touched(this);
  if (index >= elems_.size()) return false;
  elems_.erase(elems_.begin() + static_cast<ptrdiff_t>(index));
  return true;
}

size_t JsonArray::depth() const {
  size_t d = 0;
  for (const auto &e : elems_) d = std::max(d, e->depth());
  return d + 1;
}

ZPStdUniquePtr<JsonDom> JsonArray::clone() const {
  ZPStdUniquePtr<JsonArray> a(new JsonArray());
  a->elems_.reserve(elems_.size());
  for (const auto &e : elems_) {
    // A null clone makes insert_alias fail, and the partial copy is destroyed with a.
    if (a->insert_alias(a->elems_.size(), e->clone())) return nullptr;
  }
  return a;
}

void JsonArray::replace_dom_in_container(const JsonDom *old, ZPStdUniquePtr<JsonDom> nw) {
  json_doc_touched(this);
  for (auto &e : elems_) {
    if (e.get() == old) {
      if (nw) {
        nw->set_parent(this);
        e = std::move(nw);
      }
      return;
    }
  }
}

void JsonArray::adopt_elements(ZPStdUniquePtr<JsonDom> *first, size_t n) {
  if (n == 0) return;
  for (size_t i = 0; i < n; i++) first[i]->set_parent(this);
  elems_.assign(std::make_move_iterator(first), std::make_move_iterator(first + n));
}

bool JsonArray::consume(ZPStdUniquePtr<JsonArray> other) {
  json_doc_touched(this);
  json_doc_touched(other.get());
  // Reserving the final size up front avoids repeated growth in the loop.
  elems_.reserve(elems_.size() + other->elems_.size());
  for (auto &e : other->elems_)
    if (insert_alias(elems_.size(), std::move(e))) return true;
  // The moves left null pointers in the slots of other, which are discarded here.
  other->elems_.clear();
  return false;
}

// ---- scalars ------------------------------------------------------------------------

JsonDecimal::JsonDecimal(const Decimal *d, int32_t len) : len_(len) {
  // Zeroing comes first so that the bytes past len are defined, as value() hands out the whole
  // Decimal.
  std::memset(&dec_, 0, sizeof dec_);
  size_t n = len < 0 ? 0 : std::min<size_t>(static_cast<size_t>(len), sizeof(Decimal));
  std::memcpy(&dec_, d, n);
}

ZPStdUniquePtr<JsonDom> JsonString::clone() const { return ZPStdUniquePtr<JsonDom>(new JsonString(value_)); }
ZPStdUniquePtr<JsonDom> JsonDecimal::clone() const { return ZPStdUniquePtr<JsonDom>(new JsonDecimal(&dec_, len_)); }
ZPStdUniquePtr<JsonDom> JsonDouble::clone() const { return ZPStdUniquePtr<JsonDom>(new JsonDouble(value_)); }
ZPStdUniquePtr<JsonDom> JsonInt::clone() const { return ZPStdUniquePtr<JsonDom>(new JsonInt(value_)); }
ZPStdUniquePtr<JsonDom> JsonUint::clone() const { return ZPStdUniquePtr<JsonDom>(new JsonUint(value_)); }
ZPStdUniquePtr<JsonDom> JsonNull::clone() const { return ZPStdUniquePtr<JsonDom>(new JsonNull()); }
ZPStdUniquePtr<JsonDom> JsonBoolean::clone() const { return ZPStdUniquePtr<JsonDom>(new JsonBoolean(value_ != 0)); }

// ---- merging ---------------------------------------------------------------------------

ZPStdUniquePtr<JsonDom> wrap_in_array(ZPStdUniquePtr<JsonDom> dom) {
  if (!dom) return nullptr;
  // An array passes through unwrapped, so a merge joins its elements instead of nesting it.
  if (dom->json_type() == JSON_ARRAY) return dom;
  ZPStdUniquePtr<JsonArray> a(new JsonArray());
  if (a->insert_alias(0, std::move(dom))) return nullptr;
  return a;
}

ZPStdUniquePtr<JsonDom> merge_doms(ZPStdUniquePtr<JsonDom> left, ZPStdUniquePtr<JsonDom> right) {
  if (!left || !right) return nullptr;
  if (left->json_type() == JSON_OBJECT && right->json_type() == JSON_OBJECT) {
    ZPStdUniquePtr<JsonObject> l(static_cast<JsonObject *>(left.release()));
    ZPStdUniquePtr<JsonObject> r(static_cast<JsonObject *>(right.release()));
    if (l->consume(std::move(r))) return nullptr;
    return l;
  }
  // Unless both sides are objects, they are joined as arrays: 1 and [2,3] give [1,2,3], and
  // {"a":1} with 5 gives [{"a":1},5].
  ZPStdUniquePtr<JsonDom> lw = wrap_in_array(std::move(left));
  ZPStdUniquePtr<JsonDom> rw = wrap_in_array(std::move(right));
  if (!lw || !rw) return nullptr;
  ZPStdUniquePtr<JsonArray> la(static_cast<JsonArray *>(lw.release()));
  if (la->consume(ZPStdUniquePtr<JsonArray>(static_cast<JsonArray *>(rw.release())))) return nullptr;
  return la;
}
