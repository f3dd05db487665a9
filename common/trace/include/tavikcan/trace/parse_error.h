// A line of a trace file that a reader cannot read.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tavikcan::trace {

// what() is "line 12: <reason>"; Line() and Reason() give the parts.
class ParseError : public std::runtime_error {
  public:
    ParseError(std::size_t line, const std::string& reason)
        : std::runtime_error("line " + std::to_string(line) + ": " + reason),
          line_(line),
          reason_(reason) {}

    std::size_t Line() const { return line_; }
    const std::string& Reason() const { return reason_; }

  private:
    std::size_t line_;
    std::string reason_;
};

}  // namespace tavikcan::trace
