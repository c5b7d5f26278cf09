// Number texts shared by the writers and the placeholders of error messages.
#pragma once

#include <string>

namespace harbix::json {

struct ShortestDigits {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros
  int exponent = 0;    // decimal exponent of the first digit
};

ShortestDigits shortest_digits_f64(double d);

// The shortest 64-bit form laid out in plain decimals ("100", "0.0000001", "-0"), the way the
// reference reader names a floating-point value in its messages.
std::string display_f64(double d);

}  // namespace harbix::json
