// A global C++ locale that writes "1.234,5" (comma decimal point, dot grouping by
// threes), made in the test so that the machine needs no installed locale.
// Restores the previous global locale when destroyed.
#pragma once

#include <locale>
#include <string>

namespace tavikcan_test {

class CommaLocale {
  public:
    CommaLocale()
        : previous_(std::locale::global(std::locale(std::locale::classic(), new Punct))) {}
    ~CommaLocale() { std::locale::global(previous_); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

  private:
    struct Punct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    std::locale previous_;
};

}  // namespace tavikcan_test
