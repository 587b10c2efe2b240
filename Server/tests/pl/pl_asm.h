// A small byte-code assembler for the PL compiler tests: expected code is
// written instruction by instruction, each checked against the opcode
// table's operand count, so that a test states what it expects in
// mnemonics rather than in raw words.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "pl/opcodes.h"

namespace pl_test {

class PlAsm {
 public:
  // One instruction with its operand words (each a 32-bit word; a two-word
  // operand is given as its two halves, low first).
  PlAsm &op(uint32_t opcode, std::initializer_list<int64_t> operands = {}) {
    const PlOpInfo *info = pl_op_info(opcode);
    if (info == nullptr) {
      ADD_FAILURE() << "no instruction " << opcode;
      return *this;
    }
    if (operands.size() != info->operand_words)
      ADD_FAILURE() << info->name << " takes " << int(info->operand_words) << " operand words, got " << operands.size();
    words_.push_back(opcode);
    for (int64_t v : operands) words_.push_back(static_cast<uint32_t>(v));
    return *this;
  }
  // An instruction whose one operand is a 64-bit value (CONST_L, CONST_D).
  PlAsm &op64(uint32_t opcode, uint64_t v) { return op(opcode, {int64_t(v & 0xFFFFFFFFu), int64_t(v >> 32)}); }
  PlAsm &dbl(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return op64(PLOP_CONST_D, bits);
  }
  // Raw words (header words, tables).
  PlAsm &word(uint32_t w) {
    words_.push_back(w);
    return *this;
  }
  // The unit's header and entry: two zero header words and ADJ_SP.
  PlAsm &entry(int locals, int args = 0) {
    word(0).word(0);
    return op(PLOP_ADJ_SP, {locals, args});
  }
  // The end of a block: RET_NULL 1 and END_CODE_SEGMENT.
  PlAsm &end(int frames = 1) { return op(PLOP_RET_NULL, {frames}).op(PLOP_END_CODE_SEGMENT); }
  const std::vector<uint32_t> &words() const { return words_; }
  int size() const { return static_cast<int>(words_.size()); }

 private:
  std::vector<uint32_t> words_;
};

// Code as text, one instruction per line ("MNEMONIC a b"), for readable
// failure messages; words that are no instruction print as numbers.
inline std::string listing(const std::vector<uint32_t> &code, int from = 0) {
  std::string s;
  for (size_t i = static_cast<size_t>(from); i < code.size();) {
    int n = pl_op_words(code[i]);
    const PlOpInfo *info = pl_op_info(code[i]);
    if (n == 0 || info == nullptr) {
      s += std::to_string(code[i]) + "\n";
      i++;
      continue;
    }
    s += info->name;
    for (int k = 1; k < n && i + static_cast<size_t>(k) < code.size(); k++) s += " " + std::to_string(int32_t(code[i + k]));
    s += "\n";
    i += static_cast<size_t>(n);
  }
  return s;
}

}  // namespace pl_test
