// What a step came to: its value, or a fault and a detail for the log.
// [[nodiscard]] because a dropped result is a dropped failure. A step that
// has no fault kinds of its own uses `Failed`; one whose callers act on the
// kind of fault names an enum of its own (ReleaseFault, ...).
//
//   Result<int> ParseCount(const std::string& text);
//   Result<void> Load() {
//     int count = TRY(ParseCount(text));   // returns the failure as it is
//     if (count == 0) return Fail("no entries");
//     return {};
//   }
#pragma once
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// The fault of a step that has only one way to fail; the detail says why.
enum class Failed { Yes };

template <typename FaultT>
struct Error {
  FaultT fault;
  std::string detail;
};

inline Error<Failed> Fail(std::string detail) { return {Failed::Yes, std::move(detail)}; }
template <typename FaultT, typename = std::enable_if_t<std::is_enum_v<FaultT>>>
Error<FaultT> Fail(FaultT fault, std::string detail = {}) {
  return {fault, std::move(detail)};
}

template <typename T, typename FaultT = Failed>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error<FaultT> error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool Ok() const { return state_.index() == 0; }
  explicit operator bool() const { return Ok(); }

  // Only on an Ok result.
  T& Value() { return std::get<0>(state_); }
  const T& Value() const { return std::get<0>(state_); }
  T TakeValue() { return std::move(std::get<0>(state_)); }

  // Only on a failed result.
  FaultT Fault() const { return std::get<1>(state_).fault; }
  const std::string& Detail() const { return std::get<1>(state_).detail; }
  Error<FaultT> TakeError() { return std::move(std::get<1>(state_)); }

 private:
  std::variant<T, Error<FaultT>> state_;
};

template <typename FaultT>
class [[nodiscard]] Result<void, FaultT> {
 public:
  Result() = default;
  Result(Error<FaultT> error) : failed_(true), error_(std::move(error)) {}

  bool Ok() const { return !failed_; }
  explicit operator bool() const { return Ok(); }
  void TakeValue() {}

  FaultT Fault() const { return error_.fault; }
  const std::string& Detail() const { return error_.detail; }
  Error<FaultT> TakeError() { return std::move(error_); }

 private:
  bool failed_ = false;
  Error<FaultT> error_{};
};

// Evaluates a Result; on failure returns its error from the calling function
// (whose Result must have the same fault type), else yields the value.
#define TRY(expression)                                      \
  ({                                                         \
    auto tryResult_ = (expression);                          \
    if (!tryResult_.Ok()) return tryResult_.TakeError();     \
    tryResult_.TakeValue();                                  \
  })
