// The standard library's failure reports and allocation, for Stub.exe alone.
// The library reports a broken precondition (a length beyond max_size, an
// index out of range) or a failed allocation by throwing, and throwing brings
// the exception runtime, the unwinder and the POSIX thread library into the
// program, about a third of it. The program catches nothing, so any of them
// ended it there anyway: it now ends at once, without that machinery.
// The library's prebuilt string code still carries cleanup paths that name
// the exception runtime; with nothing ever thrown they are never taken, and
// the entry points they name end the program as well.
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void Fail() { std::abort(); }

void* Allocate(std::size_t size) {
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) Fail();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

extern "C" {
void __gxx_personality_v0() { Fail(); }
void __cxa_begin_catch() { Fail(); }
void __cxa_end_catch() { Fail(); }
void __cxa_rethrow() { Fail(); }
void _Unwind_Resume() { Fail(); }
}

namespace std {

void __throw_bad_cast() { Fail(); }
void __throw_bad_alloc() { Fail(); }
void __throw_bad_typeid() { Fail(); }
void __throw_bad_exception() { Fail(); }
void __throw_bad_array_new_length() { Fail(); }
void __throw_bad_function_call() { Fail(); }
void __throw_logic_error(const char*) { Fail(); }
void __throw_domain_error(const char*) { Fail(); }
void __throw_invalid_argument(const char*) { Fail(); }
void __throw_length_error(const char*) { Fail(); }
void __throw_out_of_range(const char*) { Fail(); }
void __throw_out_of_range_fmt(const char*, ...) { Fail(); }
void __throw_runtime_error(const char*) { Fail(); }
void __throw_range_error(const char*) { Fail(); }
void __throw_overflow_error(const char*) { Fail(); }
void __throw_underflow_error(const char*) { Fail(); }

}  // namespace std
