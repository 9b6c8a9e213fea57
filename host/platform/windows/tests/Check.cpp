/*
 * A small test runner: Registrar objects add named functions to a shared list, and fail() counts
 * each failed check and prints its file, line and the current Row label. main runs every test
 * whose name matches the filter and marks it PASS or FAIL by whether the failure count rose during
 * it. The describe overloads render values for those failure messages.
 */
#include "Check.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

namespace dorvik::test {
namespace {

struct Test {
    const char* name;
    TestFunction function;
};

// A function-local static, so the list exists before any Registrar in another file's static
// initialisation adds to it.
std::vector<Test>& tests()
{
    static std::vector<Test> all;
    return all;
}

// One running total for the whole run; main compares it before and after each test.
int failures = 0;
std::string currentRow;

} // namespace

Registrar::Registrar(const char* name, TestFunction function)
{
    tests().push_back({ name, function });
}

void fail(const char* file, int line, const std::string& what)
{
    ++failures;
    std::printf(
        "    %s:%d: %s%s\n", file, line, what.c_str(), currentRow.empty() ? "" : (" [" + currentRow + "]").c_str());
}

// Rows nest: each swaps in its label, keeps the one it replaced and puts it back when it ends.
Row::Row(std::string label)
    : m_previous(std::exchange(currentRow, std::move(label)))
{
}

Row::~Row()
{
    currentRow = std::move(m_previous);
}

std::string describe(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string describe(const char* text)
{
    return describe(std::string(text));
}

std::string describe(bool value)
{
    return value ? "true" : "false";
}

// Printable ASCII as it is, everything else as \uXXXX code units.
std::string describe(const std::wstring& text)
{
    std::string out = "L\"";
    // Long text is cut: 100 units show the first 80, then "…(100 units)".
    const size_t shown = text.size() > 80 ? 80 : text.size();
    for (size_t i = 0; i < shown; ++i) {
        // Masked to 16 bits, so each UTF-16 unit prints as four hex digits.
        const auto unit = static_cast<unsigned>(text[i]) & 0xFFFFu;
        if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", unit);
            out += escaped;
        }
    }
    if (shown < text.size())
        out += "…(" + std::to_string(text.size()) + " units)";
    return out + "\"";
}

} // namespace dorvik::test

namespace {

std::string lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

// Runs every test, or those whose names contain the first argument (in any letter case).
int main(int argc, char** argv)
{
    using namespace dorvik::test;
    const std::string filter = lower(argc > 1 ? argv[1] : "");
    int failedTests = 0;
    int ran = 0;
    for (const Test& test : tests()) {
        if (!filter.empty() && lower(test.name).find(filter) == std::string::npos)
            continue;
        ++ran;
        const int before = failures;
        const auto start = std::chrono::steady_clock::now();
        try {
            // A thrown std::exception counts as one failure of this test, and the run goes on.
            test.function();
        } catch (const std::exception& e) {
            fail(__FILE__, __LINE__, std::string("exception: ") + e.what());
        }
        const auto ms
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        const bool passed = failures == before;
        failedTests += passed ? 0 : 1;
        std::printf("%s %s (%lld ms)\n", passed ? "PASS" : "FAIL", test.name, static_cast<long long>(ms));
        std::fflush(stdout);
    }
    std::printf("%d of %d tests passed\n", ran - failedTests, ran);
    // Exit code 1 also when no test ran, for example when the filter matches no name.
    return failedTests == 0 && ran > 0 ? 0 : 1;
}
