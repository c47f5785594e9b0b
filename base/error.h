// Error values carried by std::expected: message text with context in front of an
// attached cause ("listing interfaces: no such device"), plus an optional domain
// payload so callers can recognise a named error without parsing its text.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>

namespace base {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "context: cause", keeping the cause attached.
  static Error Wrap(std::string_view context, Error cause);

  // A named domain error: the payload can be recovered with As<T>().
  template <class T>
  static Error Domain(std::string message, T payload) {
    Error e(std::move(message));
    e.payload_ = std::move(payload);
    return e;
  }

  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }

  template <class T>
  const T* As() const {
    return std::any_cast<T>(&payload_);
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::any payload_;
};

inline Error Error::Wrap(std::string_view context, Error cause) {
  Error e(std::string(context) + ": " + cause.Message());
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace base
