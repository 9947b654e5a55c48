// The texts of failed checks: values shown as text, comparison messages and
// the exceptions a check or a case meets.

#include <cxxabi.h>

#include <charconv>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>

#include "harness/check.hpp"

namespace harness::detail {

namespace {

template <class F>
std::string shortest(F v) {
  // Enough for the longest shortest form of a long double.
  char buf[64];
  // to_chars writes no terminating zero, so the end of the text comes from r.ptr.
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string demangled(const char* name) {
  int status = 0;
  // __cxa_demangle returns malloc'ed memory, so it must be released with free, also when copying
  // the name throws.
  const std::unique_ptr<char, void (*)(void*)> plain(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  // A name that cannot be demangled is shown in its raw form.
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

}  // namespace

std::string float_text(float v) {
  return shortest(v);
}
std::string float_text(double v) {
  return shortest(v);
}
std::string float_text(long double v) {
  return shortest(v);
}

// The caller erases the value's type: `p` is passed through untouched, and `put` must be the
// function that knows what it points to.
std::string streamed_text(const void* p, void (*put)(std::ostream&, const void*)) {
  std::ostringstream os;
  put(os, p);
  return std::move(os).str();
}

std::string comparison_failed(std::string_view condition,
                              const std::optional<std::string_view>& message,
                              const std::string& left, const std::string& right) {
  std::string text = "assertion `";
  text += condition;
  text += "` failed";
  if (message) {
    text += ": ";
    text += *message;
  }
  text += "\n  left: ";
  text += left;
  text += "\n right: ";
  text += right;
  return text;
}

// Call this only while an exception is being handled: the bare throw below raises that exception
// again to look at it, and with none active it would call std::terminate. Anything not derived
// from std::exception leaves `what` unset, so describe() gives the type alone.
ExceptionText current_exception() {
  ExceptionText e;
  const std::type_info* type = abi::__cxa_current_exception_type();
  e.type = type != nullptr ? demangled(type->name()) : "an exception of unknown type";
  try {
    throw;
  } catch (const std::exception& ex) {
    e.what = ex.what();
  } catch (...) {
  }
  return e;
}

std::string describe(const ExceptionText& e) {
  return e.what ? e.type + ": " + *e.what : e.type;
}

std::string not_thrown(const char* expr_text, const char* type_text) {
  std::string text = std::string("assertion failed: `") + expr_text + "` did not throw";
  if (type_text != nullptr) {
    text += " ";
    text += type_text;
  }
  return text;
}

std::string other_thrown(const char* expr_text, const char* type_text) {
  return std::string("assertion failed: `") + expr_text + "` threw " +
         describe(current_exception()) + ", not " + type_text;
}

}  // namespace harness::detail
