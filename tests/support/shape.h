// Test helper: compare text against a shape in which '9' stands for any
// digit and every other character for itself. (std::regex trips false
// warnings of g++ 12 in sanitizer builds.)
#ifndef DROPMOAT_TESTS_SUPPORT_SHAPE_H_
#define DROPMOAT_TESTS_SUPPORT_SHAPE_H_

#include <string_view>

inline bool HasShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

constexpr std::string_view kTimestampShape = "9999-99-99T99:99:99.999999";

#endif
