#pragma once

// A small test runner for the Windows cores, which run under Wine without Qt or a test framework.
// Tests register with WINDOWS_TEST; a failed CHECK records itself and the test goes on; the runner
// prints one line per test and exits non-zero when any check failed.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

namespace dorvik::test {

using TestFunction = void (*)();

struct Registrar {
    Registrar(const char* name, TestFunction function);
};

void fail(const char* file, int line, const std::string& what);

// Names the row of a table being checked, for the failure lines, while it is in scope.
class Row {
public:
    explicit Row(std::string label);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

private:
    std::string m_previous;
};

std::string describe(const std::string& text);
std::string describe(const std::wstring& text);
std::string describe(const char* text);
std::string describe(bool value);

template <typename T> std::string describe(const T& value) requires std::is_arithmetic_v<T>
{
    std::ostringstream out;
    out << +value;
    return out.str();
}

template <typename T> std::string describe(const std::optional<T>& value)
{
    return value ? describe(*value) : std::string("nullopt");
}

template <typename A, typename E>
void checkEqual(const A& actual, const E& expected, const char* actualText, const char* file, int line)
{
    if (!(actual == expected))
        fail(file, line, std::string(actualText) + " is " + describe(actual) + ", expected " + describe(expected));
}

} // namespace dorvik::test

#define WINDOWS_TEST(name)                                                                                             \
    static void name();                                                                                                \
    static const ::dorvik::test::Registrar name##Registrar(#name, &name);                                              \
    static void name()

#define CHECK(condition)                                                                                               \
    ((condition) ? static_cast<void>(0) : ::dorvik::test::fail(__FILE__, __LINE__, "CHECK(" #condition ") failed"))

#define CHECK_EQ(actual, expected) ::dorvik::test::checkEqual((actual), (expected), #actual, __FILE__, __LINE__)
