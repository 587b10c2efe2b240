// The registry records of the XML functions and XMLAGG, and the two
// escaping calls analysis puts around constructor arguments (these are not
// in the registry: no statement can name them).
#include "types/registry.h"
#include "types/xml/xml_sql.h"

namespace {

MthdParam p_char{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_xml_char2{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_xml_char{"XML", &p_xml_char2, nullptr, 0, nullptr};
MthdCol c_column_value{"CHAR", nullptr, "COLUMN_VALUE"};

#define XML_FN(name, ret, n, params, fn) Method{name, ret, n, params, fn, 0, 0, nullptr, 0}
// The calls whose results are markup stay calls (never folded into
// constants), so that analysis can tell markup from values when they are
// arguments of a constructor.
#define XML_MARKUP_FN(name, ret, n, params, fn) Method{name, ret, n, params, fn, 0, MTHD_NO_PREEVAL, nullptr, 0}

Method xml_mthds[] = {
    XML_FN("XMLTYPE", "XML", 1, &p_char, xmltype),
    XML_FN("XMLEXISTS", "BOOLEAN", 2, &p_xml_char, xml_exists),
    XML_MARKUP_FN("EXTRACT", "CHAR", 2, &p_xml_char, xml_extract),
    XML_FN("EXTRACTVALUE", "CHAR", 2, &p_xml_char, xml_extractvalue),
    XML_MARKUP_FN("XMLQUERY", "CHAR", 2, &p_xml_char, xml_query),
    Method{"XMLTABLE", "TABLE", -1, nullptr, xml_table, 0, 0, nullptr, -1},
    Method{"XMLSEQUENCE", "TABLE", 1, &p_char, xml_sequence, 0, 0, &c_column_value, 1},
    XML_MARKUP_FN("XMLELEMENT", "CHAR", -1, nullptr, xml_element),
    XML_FN("XMLATTRIBUTES", "CHAR", -1, nullptr, xml_attributes),
    XML_MARKUP_FN("XMLFOREST", "CHAR", -1, nullptr, xml_forest),
};
#undef XML_FN
#undef XML_MARKUP_FN
constexpr int kXmlMthdNum = sizeof xml_mthds / sizeof xml_mthds[0];

Aggre agg_xmlagg{"XMLAGG", "CHAR", "CHAR", xmlagg_ini, xml_agg, xmlagg_final, xmlagg_concat2var, xmlagg_merge,
                 xmlagg_result, static_cast<int32_t>(sizeof(ZPVar)), 0, 0, nullptr, 0, 0};
Aggre *const xml_aggrs[] = {&agg_xmlagg};

struct XmlPtrs {
  Method *mthds[kXmlMthdNum];
  XmlPtrs() {
    for (int i = 0; i < kXmlMthdNum; i++) mthds[i] = &xml_mthds[i];
  }
} xml_ptrs;

}  // namespace

Method xml_escape_content_mthd{"XMLESCAPE", "CHAR", 1, nullptr, xml_escape_content, 0, 0, nullptr, 0};
Method xml_escape_attr_mthd{"XMLESCAPEATTR", "CHAR", 1, nullptr, xml_escape_attr, 0, 0, nullptr, 0};

extern const RegContrib xml_reg_contrib;
const RegContrib xml_reg_contrib = {"XML", xml_ptrs.mthds, kXmlMthdNum, nullptr, 0, xml_aggrs, 1};
