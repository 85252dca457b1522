// The standard library's failure reports, for Stub.exe alone. The library
// reports a broken precondition (a length beyond max_size, an index out of
// range) by throwing one of its exception types, whose definitions bring
// about 55 KB into the program: a second string implementation, the
// exception classes and what they pull in. Our code is built without
// exceptions, so any of them ends the program there, as before; the one
// place that catches (a file read that finds no memory for its text) treats
// every failure alike. Each report therefore throws std::bad_alloc.
#include <new>

namespace {

[[noreturn]] void Fail() { throw std::bad_alloc(); }

}  // namespace

namespace std {

void __throw_bad_cast() { Fail(); }
void __throw_bad_alloc() { Fail(); }
void __throw_bad_typeid() { Fail(); }
void __throw_bad_exception() { Fail(); }
void __throw_bad_array_new_length() { Fail(); }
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
