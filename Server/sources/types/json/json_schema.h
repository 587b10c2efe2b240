// Validation of a JSON document text against a JSON Schema text (the keyword
// set of draft 4) and the report of the first failure found.
#pragma once

#include <cstdint>

#include "frame/zp_std.h"

// Where and why a document failed: JSON Pointers in URI fragment form ("#",
// then "/" and each token, "~" as "~0", "/" as "~1", bytes other than
// letters, digits, "-", "." and "_" as "%" and two upper-case hex digits).
struct JsonSchemaValidationReport {
  ZPStdString schema_location;
  ZPStdString schema_failed_keyword;
  ZPStdString document_location;

  ZPStdString human_readable_reason() const;
};

// Contract: the schema text must be a JSON object (1313 "object", also for a
// schema that does not parse); a schema that refers to another document
// raises 1308 (the document is never fetched); a document the reader
// refuses raises 1302 (1303 when it nests deeper than 100); a library
// exception raises 1314 with function_name. Writes the verdict and, when it
// is false and report is given, fills the report.
void is_valid_json_schema(const char *doc, uint64_t doc_len, const char *schema, uint64_t schema_len,
                          const char *function_name, bool *valid, JsonSchemaValidationReport *report);
