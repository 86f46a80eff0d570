#include "taskmanager/pipeline/unicode_classes.h"

#include <algorithm>
#include <span>

namespace qel::taskmanager::pipeline {
namespace {

struct CodeRange {
  uint32_t lo;
  uint32_t hi;
};

#include "taskmanager/pipeline/unicode_classes_table.inc"

bool InRanges(std::span<const CodeRange> ranges, uint32_t code) {
  // The first range whose upper end is not below `code` is the only candidate.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), code,
                             [](const CodeRange& r, uint32_t c) { return r.hi < c; });
  return it != ranges.end() && it->lo <= code;
}

}  // namespace

bool IsLetter(uint32_t code) {
  if (code < 0x80) return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
  return InRanges(kLetterRanges, code);
}

bool IsDecimalDigit(uint32_t code) {
  if (code < 0x80) return code >= '0' && code <= '9';
  return InRanges(kDecimalDigitRanges, code);
}

}  // namespace qel::taskmanager::pipeline
