// XMLCAST's conversion: the text content of an XML value's document element
// (its text nodes in document order, without CDATA, comments or attribute
// values) converted to the target type.
#include <cstring>
#include <string>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/cast.h"
#include "types/type_table.h"
#include "types/xml/xml_adapter.h"
#include "types/xml/xml_sql.h"
#include "types/zpvar.h"

// Contract: NULL gives NULL; a text that does not parse raises 1364 and
// exhausted memory 64 (the adapter never throws); the content is converted
// from UTF-8 to the session set, then by the CHAR cast to the target (75
// when there is none). The target's own conversion errors pass through.
void xmlcast_value(const ZPVar *xml, TypeID to, int modifier, ZPVar *out) {
  if (var_is_null(xml)) {
    var_set_null(out);
    return;
  }
  std::string doc;
  {
    ZPVar tmp{};
    try {
      size_t n = 0;
      const char *t = xml_cell_text(xml, &tmp, &n);
      doc.assign(t, n);
    } catch (...) {
      var_free(&tmp);
      throw;
    }
    var_free(&tmp);
  }
  // A NUL inside the text would end the document early: it does not parse.
  if (doc.find('\0') != std::string::npos) zp_raise(ZP_ERROR, ERR_XML_FORMAT);
  XmlFault f;
  char *content = zp_cast(doc.c_str(), 0, &f);
  if (content == nullptr) {
    xml_raise_fault(f);
    zp_raise(ZP_ERROR, ERR_XML_FORMAT);
  }
  ZPVar text{};
  try {
    xml_set_char_result(content, std::strlen(content), &text);
  } catch (...) {
    delete[] content;
    throw;
  }
  delete[] content;
  // The conversion may take the text cell over; what it leaves belongs to
  // the current memory context.
  if (!convert_data(&text, TID_CHAR, out, to, modifier)) {
    TType *t = get_type(to);
    zp_raise(ZP_ERROR, ERR_TYPE_CONVER, "CHAR", t != nullptr && t->name ? t->name : "UNKNOWN");
  }
}
