// GoogleTest matchers for std::expected results that print the error on failure.
//
//   EXPECT_THAT(RunOutput("true", {}), testsupport::HasValue());
//   EXPECT_THAT(nic::ParseHardwareAddr("zz"), testsupport::HasError("invalid MAC"));
//
// Errors may be base::Error (its message is matched) or anything printable as text.
#pragma once

#include <gmock/gmock.h>

#include <sstream>
#include <string>

#include "base/error.h"

namespace testsupport {
namespace detail {

inline std::string ErrorText(const base::Error& error) { return error.Message(); }

template <class E>
std::string ErrorText(const E& error) {
  std::ostringstream text;
  text << error;
  return text.str();
}

}  // namespace detail

// Holds a value.
MATCHER(HasValue, negation ? "holds an error" : "holds a value") {
  if (arg.has_value()) return true;
  *result_listener << "holds the error \"" << detail::ErrorText(arg.error()) << "\"";
  return false;
}

// Holds an error whose text contains `substring` (any error for an empty one).
MATCHER_P(HasError, Substring,
          std::string(negation ? "does not hold" : "holds") + " an error containing \"" +
              std::string(Substring) + "\"") {
  if (arg.has_value()) {
    *result_listener << "holds a value";
    return false;
  }
  const std::string text = detail::ErrorText(arg.error());
  *result_listener << "holds the error \"" << text << "\"";
  return text.find(Substring) != std::string::npos;
}

}  // namespace testsupport
