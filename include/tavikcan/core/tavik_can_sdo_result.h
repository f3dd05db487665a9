/// \file
/// TavikCanSdoResult: the outcome of one SDO transfer as the driver reported it.
/// A plain holder without validation, shared by reference between the transfer's
/// TavikCanSdo and the error raised for it.
#pragma once

#include <cstdint>

namespace Tavik::Metrology::Can::TavikCan::Interop {

/// The outcome of one SDO transfer as the driver reported it: a plain holder without
/// validation, shared between the transfer's TavikCanSdo and the error raised for it.
class TavikCanSdoResult {
  public:
    TavikCanSdoResult() = default;

    /// Number of data bytes in the transfer, as the driver reports it.
    std::int32_t Size() const noexcept { return size; }
    /// Sets the number of data bytes.
    void Size(std::int32_t value) noexcept { size = value; }

    /// 1: the SDO transfer succeeded; any other value: it failed.
    std::int32_t ResultCode() const noexcept { return resultCode; }
    /// Sets the result code.
    void ResultCode(std::int32_t value) noexcept { resultCode = value; }

    /// SDO abort code reported by the driver, passed on unchanged.
    std::uint32_t AbortCode() const noexcept { return abortCode; }
    /// Sets the abort code.
    void AbortCode(std::uint32_t value) noexcept { abortCode = value; }

  private:
    std::int32_t size = 0;
    std::int32_t resultCode = 0;
    std::uint32_t abortCode = 0;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
