// JSON Schema validation over the reader library's schema classes, and the
// SQL functions JSON_SCHEMA_VALID and JSON_SCHEMA_VALIDATION_REPORT.
#include "types/json/json_rj.h"
//
#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

#include <exception>

#include "frame/error.h"
#include "types/json/json_fn.h"
#include "types/json/json_schema.h"
#include "types/json/json_sql.h"
#include "types/numeric/double_int.h"

namespace {

using RjPool = rapidjson::MemoryPoolAllocator<ZPRjAllocator>;
using RjDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, RjPool, ZPRjAllocator>;
using RjValue = RjDocument::ValueType;
using RjSchemaDocument = rapidjson::GenericSchemaDocument<RjValue, ZPRjAllocator>;

enum { POOL_CHUNK = 64 * 1024, SCHEMA_PARSE_STACK = 1024, SCHEMA_STACK = 1024, DOC_STACK = 256, SCHEMA_READER_STACK = 256 };

// Accepts every event and keeps nothing.
struct SyntaxCheckHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, SyntaxCheckHandler> {};

using RjValidator = rapidjson::GenericSchemaValidator<RjSchemaDocument, SyntaxCheckHandler, ZPRjAllocator>;

// Records that the schema named another document and supplies none.
class RemoteProvider : public rapidjson::IGenericRemoteSchemaDocumentProvider<RjSchemaDocument> {
 public:
  const RjSchemaDocument *GetRemoteDocument(const char *, rapidjson::SizeType) override {
    requested = true;
    return nullptr;
  }
  bool requested = false;
};

template <class P>
ZPStdString pointer_text(const P &p) {
  rapidjson::StringBuffer sb;  // on the C heap, freed on return
  p.StringifyUriFragment(sb);
  return ZPStdString(sb.GetString(), sb.GetSize());
}

[[noreturn]] void schema_not_object(const char *, size_t) { zp_raise(ZP_ERROR, ERR_INVALID_JSON_TYPE, "object"); }

}  // namespace

ZPStdString JsonSchemaValidationReport::human_readable_reason() const {
  ZPStdString s("The JSON document location '");
  s += document_location;
  s += "' failed requirement '";
  s += schema_failed_keyword;
  s += "' at JSON Schema location '";
  s += schema_location;
  s += "'";
  return s;
}

void is_valid_json_schema(const char *doc, uint64_t doc_len, const char *schema, uint64_t schema_len,
                          const char *function_name, bool *valid, JsonSchemaValidationReport *report) {
  // The schema: a leading byte-order mark is skipped; text that does not
  // read as one JSON value, or reads as anything but an object, is refused.
  // Read under the model's depth limit first, so the library never nests
  // deeper than the model does.
  {
    const char *s = schema;
    uint64_t n = schema_len;
    for (unsigned char bom : {0xEFu, 0xBBu, 0xBFu})
      if (n > 0 && static_cast<unsigned char>(*s) == bom) {
        s++;
        n--;
      }
    is_valid_json(s, static_cast<uint32_t>(n), schema_not_object, json_depth_error_handler);
  }
  // The document: the reader's verdict first, so that text which is not one
  // JSON value (a syntax error after a conforming part, a byte-order mark)
  // is an error rather than passing the schema.
  is_valid_json(doc, static_cast<uint32_t>(doc_len), json_parse_error_handler, json_depth_error_handler);

  RjPool pool(POOL_CHUNK);
  RjDocument sdoc(&pool, SCHEMA_PARSE_STACK);
  rapidjson::MemoryStream sms(schema, static_cast<size_t>(schema_len));
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> sis(sms);
  sdoc.ParseStream<rapidjson::kParseDefaultFlags, rapidjson::UTF8<>>(sis);
  if (sdoc.HasParseError() || !sdoc.IsObject()) zp_raise(ZP_ERROR, ERR_INVALID_JSON_TYPE, "object");

  RemoteProvider provider;
  bool verdict = true;
  try {
    RjSchemaDocument compiled(sdoc, &provider);
    SyntaxCheckHandler handler;
    RjValidator validator(compiled, handler, nullptr, SCHEMA_STACK, DOC_STACK);
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ZPRjAllocator> reader(nullptr, SCHEMA_READER_STACK);
    rapidjson::MemoryStream dms(doc, static_cast<size_t>(doc_len));
    reader.Parse<rapidjson::kParseDefaultFlags>(dms, validator);
    if (provider.requested) zp_raise(ZP_ERROR, ERR_UNSUPPORTED_OP, "references in JSON Schema");
    verdict = validator.IsValid();
    if (!verdict && report) {
      report->schema_location = pointer_text(validator.GetInvalidSchemaPointer());
      const char *kw = validator.GetInvalidSchemaKeyword();
      report->schema_failed_keyword = kw ? kw : "";
      report->document_location = pointer_text(validator.GetInvalidDocumentPointer());
    }
  } catch (const std::exception &e) {
    zp_raise(ZP_ERROR, ERR_FUNC_UNKNOW_ERR, function_name, e.what());
  }
  *valid = verdict;
}

// ---- SQL ----------------------------------------------------------------------------

// Contract: NULL schema or document gives NULL; JSON_SCHEMA_VALID answers 1
// or 0, JSON_SCHEMA_VALIDATION_REPORT an object with "valid" and, for a
// failed document, "reason" and the three report strings.
void json_schema_validation(SysFuncArgs *args, ZPVar *result, bool want_report) {
  if (var_is_null(&args->args[0]) || var_is_null(&args->args[1])) {
    var_set_null(result);
    return;
  }
  JsonWrapper schema = load_json_data(&args->args[0]);
  JsonWrapper doc = load_json_data(&args->args[1]);
  const char *fname = want_report ? "JSON_SCHEMA_VALIDATION_REPORT" : "JSON_SCHEMA_VALID";
  bool valid = false;
  JsonSchemaValidationReport report;
  is_valid_json_schema(doc.text().data(), doc.text().size(), schema.text().data(), schema.text().size(), fname,
                       &valid, want_report ? &report : nullptr);
  if (!want_report) {
    set_i4(result, valid ? 1 : 0);
    return;
  }
  auto *obj = new JsonObject();
  JsonWrapper holder(obj, false);
  auto add = [&](const char *key, JsonDom *v) {
    if (obj->add_alias(ZPStdString(key), v)) zp_raise(ZP_MEMER, ERR_MEM_ALLOC);
  };
  add("valid", new JsonBoolean(valid));
  if (!valid) {
    add("reason", new JsonString(report.human_readable_reason()));
    add("schema-location", new JsonString(report.schema_location));
    add("schema-failed-keyword", new JsonString(report.schema_failed_keyword));
    add("document-location", new JsonString(report.document_location));
  }
  json_set_result(holder, result);
}

void json_schema_validation_integer(SysFuncArgs *args, ZPVar *result) { json_schema_validation(args, result, false); }
void json_schema_validation_report(SysFuncArgs *args, ZPVar *result) { json_schema_validation(args, result, true); }
