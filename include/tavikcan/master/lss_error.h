/// \file
/// LssError: why an LSS service failed, in the user's terms, with the slave's error code
/// when it refused. It is a MasterError (master_error.h), so that a host catching the
/// master library's refusals catches these too; Kind() gives the Failure kind, GetKind()
/// the LSS reason.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "tavikcan/master/master_error.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// An LSS service failed: a slave did not answer, refused, or a scan lost its node.
class LssError : public MasterError {
  public:
    /// How the service failed.
    enum class Kind {
        kNoAnswer,      ///< the slave addressed did not answer within the time-out
        kRefused,       ///< the slave answered with an error code (ErrorCode, SpecificError)
        kScanFailed,    ///< a scan lost the node it was narrowing down (or found it twice)
        kNoFreeNodeId,  ///< assign-all ran out of node ids
    };

    /// An error of `kind` with `message`, for the request `commandSpecifier` and, for
    /// kRefused, the slave's `errorCode` and `specificError`.
    LssError(Kind kind, std::string message, std::uint8_t commandSpecifier = 0,
             std::uint8_t errorCode = 0, std::uint8_t specificError = 0)
        : MasterError(FailureOf(kind), std::move(message)),
          kind_(kind),
          commandSpecifier_(commandSpecifier),
          errorCode_(errorCode),
          specificError_(specificError) {}

    /// How the service failed.
    Kind GetKind() const noexcept { return kind_; }
    /// The request's command specifier (0x11 configure node id, ...); 0 when none fits.
    std::uint8_t CommandSpecifier() const noexcept { return commandSpecifier_; }
    /// The slave's error code (kRefused only), and its specific error (with code 0xFF).
    std::uint8_t ErrorCode() const noexcept { return errorCode_; }
    /// The slave's specific error (with error code 0xFF); 0 otherwise.
    std::uint8_t SpecificError() const noexcept { return specificError_; }

  private:
    static Failure FailureOf(Kind kind) noexcept {
        switch (kind) {
            case Kind::kNoAnswer:
                return Failure::kNoAnswer;
            case Kind::kRefused:
                return Failure::kRefused;
            case Kind::kScanFailed:
            case Kind::kNoFreeNodeId:
                break;
        }
        return Failure::kFailed;
    }

    Kind kind_;
    std::uint8_t commandSpecifier_;
    std::uint8_t errorCode_;
    std::uint8_t specificError_;
};

/// What a slave's error code means for the request `commandSpecifier`: "node id out of
/// range", "bit rate not supported", "storing not supported", "storage media access
/// error", "implementation-specific error (0x..)", or "error N" for a code CiA 305 leaves
/// open.
std::string LssErrorCodeText(std::uint8_t commandSpecifier, std::uint8_t errorCode,
                             std::uint8_t specificError);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
