/*
 * Finds the text of an exception by rethrowing it and letting the catch clauses sort it by type.
 */
#include "errors/exception_text.hpp"

namespace vantrel {

std::string exception_text(const std::exception_ptr& failure, std::string_view unknown) {
  try {
    // `failure` must not be null, which `std::rethrow_exception` does not allow.
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (const char* text) {
    return text;
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    return std::string(unknown);
  }
}

std::string current_exception_text(std::string_view unknown) {
  return exception_text(std::current_exception(), unknown);
}

}  // namespace vantrel
