/// \file
/// The errors the simulator raises.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavikcan::sim {

/// Bad options, a port that cannot be bound, an EDS file that cannot be read.
class SimulatorError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// A direct object-dictionary access that failed; AbortCode() is the SDO abort code the
/// same access over the bus would get (e.g. 0x06020000 object does not exist).
class ObjectAccessError : public SimulatorError {
  public:
    /// An error with the SDO abort code `abort_code` and the message `what`.
    ObjectAccessError(std::uint32_t abort_code, const std::string& what)
        : SimulatorError(what), abort_code_(abort_code) {}
    /// The SDO abort code the same access over the bus would get.
    std::uint32_t AbortCode() const noexcept { return abort_code_; }

  private:
    std::uint32_t abort_code_;
};

/// A fault text (tavikcan/sim/fault.h) that does not follow the syntax; the message says
/// what is wrong in the user's terms.
class FaultSyntaxError : public SimulatorError {
  public:
    using SimulatorError::SimulatorError;
};

}  // namespace tavikcan::sim
