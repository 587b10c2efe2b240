// JsonWrapper: ownership, typed access, member iteration and the coercions
// of a JSON value to SQL integers, doubles and decimals.
#include "types/json/json_wrapper.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "charset/charset.h"
#include "charset/cs_mb.h"
#include "charset/strfmt.h"
#include "frame/error.h"

// ---- ownership ----------------------------------------------------------------

JsonWrapper::JsonWrapper(const JsonWrapper &o) : alias_(o.alias_), text_(o.text_), is_dom_(o.is_dom_) {
  if (!is_dom_) return;
  if (o.alias_) {
    dom_ = o.dom_;
    return;
  }
  ZPStdUniquePtr<JsonDom> c = o.dom_->clone();
  dom_ = c.release();
  if (!dom_) alias_ = true;
}

JsonWrapper::JsonWrapper(JsonWrapper &&o) noexcept
    : dom_(o.dom_), alias_(o.alias_), text_(std::move(o.text_)), is_dom_(o.is_dom_) {
  o.alias_ = true;
}

JsonWrapper &JsonWrapper::operator=(const JsonWrapper &o) {
  if (this != &o) {
    JsonWrapper tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

JsonWrapper &JsonWrapper::operator=(JsonWrapper &&o) noexcept {
  if (this != &o) {
    release();
    dom_ = o.dom_;
    alias_ = o.alias_;
    text_ = std::move(o.text_);
    is_dom_ = o.is_dom_;
    o.alias_ = true;
  }
  return *this;
}

void JsonWrapper::release() {
  if (is_dom_ && !alias_) delete dom_;
  dom_ = nullptr;
  alias_ = true;
}

JsonWrapper::~JsonWrapper() { release(); }

// ---- kind and values --------------------------------------------------------------

int JsonWrapper::type() const {
  if (!is_dom_) zp_raise(ZP_ERROR, ERR_UNSUPPORTED_OP, "get json type from string value");
  return dom_ ? dom_->json_type() : JSON_ERROR;
}

size_t JsonWrapper::length() const {
  if (!is_dom_) zp_raise(ZP_ERROR, ERR_UNSUPPORTED_OP, "get json length from string value");
  if (!dom_) return 0;
  switch (dom_->json_type()) {
    case JSON_OBJECT:
      return static_cast<const JsonObject *>(dom_)->cardinality();
    case JSON_ARRAY:
      return static_cast<const JsonArray *>(dom_)->size();
    default:
      return 1;
  }
}

int64_t JsonWrapper::get_int() const {
  if (!is_dom_) return std::strtoll(text_.c_str(), nullptr, 10);
  return static_cast<const JsonInt *>(dom_)->value();
}

uint64_t JsonWrapper::get_uint() const {
  if (!is_dom_) return std::strtoull(text_.c_str(), nullptr, 10);
  return static_cast<const JsonUint *>(dom_)->value();
}

double JsonWrapper::get_double() const {
  if (!is_dom_) return std::strtod(text_.c_str(), nullptr);
  return static_cast<const JsonDouble *>(dom_)->value();
}

bool JsonWrapper::get_boolean() const {
  if (!is_dom_) return strcasecmp(text_.c_str(), "TRUE") == 0;
  return static_cast<const JsonBoolean *>(dom_)->value();
}

const char *JsonWrapper::get_data() const {
  if (!is_dom_) return text_.data();
  if (type() != JSON_STRING) zp_raise(ZP_ERROR, ERR_UNSUPPORTED_OP, "get data from json non-string type");
  return static_cast<const JsonString *>(dom_)->data();
}

size_t JsonWrapper::get_data_length() const {
  if (!is_dom_) return text_.size();
  if (type() != JSON_STRING)
    zp_raise(ZP_ERROR, ERR_UNSUPPORTED_OP, "get data length from json non-string type");
  return static_cast<const JsonString *>(dom_)->size();
}

bool JsonWrapper::get_decimal_data(Decimal *out, uint32_t &len) const {
  if (!is_dom_) zp_raise(ZP_ERROR, ERR_UNSUPPORTED_OP, "get data length from json non-string type");
  const auto *d = static_cast<const JsonDecimal *>(dom_);
  std::memcpy(out, d->value(), sizeof(Decimal));
  len = static_cast<uint32_t>(d->length());
  return false;
}

JsonWrapper JsonWrapper::operator[](size_t i) const {
  if (type() != JSON_ARRAY) return *this;
  return JsonWrapper((*static_cast<const JsonArray *>(dom_))[i], true);
}

JsonWrapper JsonWrapper::lookup(const LexCString &key) const {
  if (!is_dom_) zp_raise(ZP_ERROR, ERR_UNSUPPORTED_OP, "lookup json key in string value");
  return JsonWrapper(static_cast<const JsonObject *>(dom_)->get(key), true);
}

JsonDom *JsonWrapper::to_dom() {
  if (is_dom_) return dom_;
  ZPStdUniquePtr<JsonDom> d = JsonDom::parse(text_);
  dom_ = d.release();
  alias_ = false;
  is_dom_ = true;
  return dom_;
}

ZPStdUniquePtr<JsonDom> JsonWrapper::clone_dom() const {
  if (!is_dom_) return JsonDom::parse(text_);
  if (!dom_) return nullptr;
  return dom_->clone();
}

// ---- object iterator ------------------------------------------------------------------

JsonWrapperObjectIterator::JsonWrapperObjectIterator(const JsonWrapper &w, bool begin) {
  if (!w.is_dom())
    zp_raise(ZP_ERROR, ERR_UNSUPPORTED_OP, "create json object iterator from string value");
  const auto *o = static_cast<const JsonObject *>(w.dom());
  pos_ = begin ? o->begin() : o->end();
}

void JsonWrapperObjectIterator::initialize_current_member() {
  key_ = pos_->key.data();
  key_len_ = pos_->key.size();
  value_ = JsonWrapper(pos_->value.get(), true);
  loaded_ = true;
}

// ---- coercions -----------------------------------------------------------------------

// Error 73 at the coercion's strictness: raised when strict, a notice else.
static void out_of_range(bool strict) {
  if (strict) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  zp_notice(ERR_DATA_LEN);
}

// Contract: the nearest signed 64-bit integer of the value. A double is
// rounded half to even and clamped; an unsigned value or a text beyond the
// signed range gives the largest value. Clamping reports 73 (strict: raised),
// text without a number or a kind without a number notice 71 and give the
// value read (0).
int64_t JsonWrapper::coerce_int(bool strict) const {
  switch (type()) {
    case JSON_INT:
      return static_cast<const JsonInt *>(dom_)->value();
    case JSON_UINT: {
      uint64_t u = static_cast<const JsonUint *>(dom_)->value();
      if (u > static_cast<uint64_t>(INT64_MAX)) {
        out_of_range(strict);
        return INT64_MAX;
      }
      return static_cast<int64_t>(u);
    }
    case JSON_DOUBLE: {
      double d = static_cast<const JsonDouble *>(dom_)->value();
      if (d <= -9223372036854775808.0) {
        out_of_range(strict);
        return INT64_MIN;
      }
      if (d >= 9223372036854774784.0) {
        out_of_range(strict);
        return INT64_MAX;
      }
      return static_cast<int64_t>(std::llrint(d));
    }
    case JSON_STRING: {
      const auto *s = static_cast<const JsonString *>(dom_);
      char *end = const_cast<char *>(s->data()) + s->size();
      int err = 0;
      long long v = zp_strtoll10(s->data(), &end, &err);
      if (err == 1) {
        // The reader answers all bits set for a positive overflow: clamp to
        // the signed range by the text's sign.
        out_of_range(strict);
        return v == INT64_MIN ? INT64_MIN : INT64_MAX;
      }
      if (err == 2) {
        zp_notice(ERR_DATA_FORMAT);
        return v;
      }
      // A positive text above the signed range comes back as its unsigned
      // bit pattern: clamp it rather than answer a negative number.
      if (err == 0 && v < 0) {
        out_of_range(strict);
        return INT64_MAX;
      }
      return v;
    }
    case JSON_DECIMAL: {
      const auto *d = static_cast<const JsonDecimal *>(dom_);
      int st = DEC_OK;
      int64_t v = numeric2i8(d->value(), d->length(), &st);
      if (st != DEC_OK) {
        out_of_range(strict);
        return dec_is_neg(d->value()) ? INT64_MIN : INT64_MAX;
      }
      return v;
    }
    case JSON_BOOLEAN:
      return static_cast<const JsonBoolean *>(dom_)->value() ? 1 : 0;
    default:
      zp_notice(ERR_DATA_FORMAT);
      return 0;
  }
}

// Contract: the value as a double; an overflowing text notices 73, a text
// that is not wholly a number and a kind without a number notice 71.
double JsonWrapper::coerce_real() const {
  switch (type()) {
    case JSON_INT:
      return static_cast<double>(static_cast<const JsonInt *>(dom_)->value());
    case JSON_UINT:
      return static_cast<double>(static_cast<const JsonUint *>(dom_)->value());
    case JSON_DOUBLE:
      return static_cast<const JsonDouble *>(dom_)->value();
    case JSON_DECIMAL: {
      const auto *d = static_cast<const JsonDecimal *>(dom_);
      return numeric2r8(d->value(), d->length());
    }
    case JSON_STRING: {
      const auto *s = static_cast<const JsonString *>(dom_);
      char *p = const_cast<char *>(s->data());
      char *end = nullptr;
      int err = 0;
      double v = zp_strntod_8bit(&zp_charset_utf8_general_ci, p, s->size(), &end, &err);
      if (err == 3)
        zp_notice(ERR_DATA_LEN);
      else if (err != 0 || end != p + s->size())
        zp_notice(ERR_DATA_FORMAT);
      return v;
    }
    case JSON_BOOLEAN:
      return static_cast<const JsonBoolean *>(dom_)->value() ? 1.0 : 0.0;
    default:
      zp_notice(ERR_DATA_FORMAT);
      return 0.0;
  }
}

// Contract: the value as a Decimal under word. A value that does not fit
// notices 73 and gives the largest value of the word's precision and scale
// with the value's sign; a text that is not a number and a kind without a
// number notice 71 and give zero. Integers needing more digits than the
// word leaves raise 1340 (through the integer conversions).
Decimal *JsonWrapper::coerce_decimal(Decimal *out, int32_t word) const {
  int st = DEC_OK;
  bool negative = false;
  switch (type()) {
    case JSON_INT: {
      int64_t v = static_cast<const JsonInt *>(dom_)->value();
      negative = v < 0;
      st = i82numeric(v, out, word);
      break;
    }
    case JSON_UINT: {
      uint64_t u = static_cast<const JsonUint *>(dom_)->value();
      if (u <= static_cast<uint64_t>(INT64_MAX)) {
        st = i82numeric(static_cast<int64_t>(u), out, word);
      } else {
        // Beyond the signed range: convert the true value through its text.
        char txt[24];
        int n = std::snprintf(txt, sizeof txt, "%llu", static_cast<unsigned long long>(u));
        st = str2numeric(txt, n, out, word);
      }
      break;
    }
    case JSON_DOUBLE: {
      double v = static_cast<const JsonDouble *>(dom_)->value();
      negative = v < 0;
      st = r82numeric(v, out, word);
      break;
    }
    case JSON_DECIMAL: {
      const auto *d = static_cast<const JsonDecimal *>(dom_);
      negative = dec_is_neg(d->value());
      // Through its text, so the word applies as it does to every kind.
      char txt[DEC_STR_SIZE];
      int n = numeric2str(d->value(), d->length(), txt);
      st = str2numeric(txt, n, out, word);
      break;
    }
    case JSON_STRING: {
      const auto *s = static_cast<const JsonString *>(dom_);
      const char *p = s->data(), *e = p + s->size();
      while (p < e && (*p == ' ' || *p == '\t')) p++;
      negative = p < e && *p == '-';
      st = str2numeric(s->data(), static_cast<int>(s->size()), out, word);
      break;
    }
    case JSON_BOOLEAN:
      st = i12numeric(static_cast<const JsonBoolean *>(dom_)->value() ? 1 : 0, out, word);
      break;
    default:
      st = DEC_BAD_TEXT;
      break;
  }
  if (st == DEC_BAD_TEXT) {
    zp_notice(ERR_DATA_FORMAT);
    std::memset(out, 0, sizeof(Decimal));
    return out;
  }
  if (st == DEC_OUT_OF_RANGE) {
    zp_notice(ERR_DATA_LEN);
    // The largest value of the word: p - s nines, the point, s nines. A free
    // precision keeps 38 integer digits, the most a Decimal stores.
    int p = 38, sc = 0;
    if (word > 0) {
      p = static_cast<int>(static_cast<uint32_t>(word) >> 16);
      sc = static_cast<int>(word & 0xFFFF);
    }
    char txt[DEC_MAX_PREC + 4];
    int n = 0;
    if (negative) txt[n++] = '-';
    for (int i = 0; i < p - sc && n < DEC_MAX_PREC + 1; i++) txt[n++] = '9';
    txt[n++] = '.';
    for (int i = 0; i < sc && n < DEC_MAX_PREC + 3; i++) txt[n++] = '9';
    str2numeric(txt, n, out, word);
  }
  return out;
}
