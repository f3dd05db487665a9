// LssError: why an LSS service failed, in the user's terms, with the slave's error code
// when it refused.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace Tavik::Metrology::Can::TavikCan::Master {

class LssError : public std::runtime_error {
  public:
    enum class Kind {
        kNoAnswer,      // the slave addressed did not answer within the time-out
        kRefused,       // the slave answered with an error code (ErrorCode, SpecificError)
        kScanFailed,    // a scan lost the node it was narrowing down (or found it twice)
        kNoFreeNodeId,  // assign-all ran out of node ids
    };

    LssError(Kind kind, std::string message, std::uint8_t commandSpecifier = 0,
             std::uint8_t errorCode = 0, std::uint8_t specificError = 0)
        : std::runtime_error(std::move(message)),
          kind_(kind),
          commandSpecifier_(commandSpecifier),
          errorCode_(errorCode),
          specificError_(specificError) {}

    Kind GetKind() const noexcept { return kind_; }
    // The request's command specifier (0x11 configure node id, ...); 0 when none fits.
    std::uint8_t CommandSpecifier() const noexcept { return commandSpecifier_; }
    // The slave's error code (kRefused only), and its specific error (with code 0xFF).
    std::uint8_t ErrorCode() const noexcept { return errorCode_; }
    std::uint8_t SpecificError() const noexcept { return specificError_; }

  private:
    Kind kind_;
    std::uint8_t commandSpecifier_;
    std::uint8_t errorCode_;
    std::uint8_t specificError_;
};

// What a slave's error code means for the request `commandSpecifier`: "node id out of
// range", "bit rate not supported", "storing not supported", "storage media access
// error", "implementation-specific error (0x..)", or "error N" for a code CiA 305 leaves
// open.
std::string LssErrorCodeText(std::uint8_t commandSpecifier, std::uint8_t errorCode,
                             std::uint8_t specificError);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
