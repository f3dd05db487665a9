// Shared pieces of the SDO transfer tests: a loaded interface, a transfer described
// once for both directions, scripted driver answers and text helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace tavikcan_test {

using Bytes = std::vector<std::uint8_t>;

// The address the tests use: the subindex has bits above the low 8, so messages
// (1FF) and the driver (FF) differ.
constexpr std::uint8_t kNode = 0x1F;
constexpr std::uint32_t kIndex = 0x2A0;
constexpr std::uint32_t kSubIndex = 0x1FF;
constexpr const char* kAddress = "1F, [2A0, 1FF]";

#if defined(_WIN32)
constexpr const char* kNewLine = "\r\n";
#else
constexpr const char* kNewLine = "\n";
#endif

inline std::shared_ptr<Interop::TavikCanSdo> MakeSdo(std::int32_t bufferSize,
                                                     Interop::ByteArray data = {}) {
    auto sdo = std::make_shared<Interop::TavikCanSdo>();
    sdo->NodeId(kNode);
    sdo->Index(kIndex);
    sdo->SubIndex(kSubIndex);
    sdo->BufferSize(bufferSize);
    sdo->Data(std::move(data));
    return sdo;
}

/// A scripted driver answer. It always carries at least one data byte: the fake driver
/// copies a read answer's bytes from their vector's data(), which is null for an empty
/// vector, and the sanitizers refuse a null source even for zero bytes.
inline fake_driver::SdoResponse Response(std::int32_t resultCode, std::int32_t size = 0,
                                         Bytes data = {}, std::uint32_t abortCode = 0) {
    fake_driver::SdoResponse response;
    response.data = data.empty() ? Bytes{0} : std::move(data);
    response.record.size = size;
    response.record.resultCode = resultCode;
    response.record.abortCode = abortCode;
    return response;
}

/// An interface with the fake driver loaded, whose reads by default succeed with no
/// bytes (see Response).
inline std::unique_ptr<Interop::TavikCanInterface> LoadedSdoInterface() {
    auto can = LoadedInterface();
    fake_driver::SetDefaultSdoReadResponse(Response(1));
    return can;
}

/// One direction of transfer, so that a test runs for reads and writes alike.
struct SdoDirection {
    const char* type;  // "read" or "write", as the retry line names it
    fake_driver::Entry entry;
    void (Interop::TavikCanInterface::*transfer)(const std::shared_ptr<Interop::TavikCanSdo>&);
    void (*queueResponses)(const std::vector<fake_driver::SdoResponse>&);
    void (*setDefaultResponse)(const fake_driver::SdoResponse&);
    const char* guardName;

    void Run(Interop::TavikCanInterface& can,
             const std::shared_ptr<Interop::TavikCanSdo>& sdo) const {
        (can.*transfer)(sdo);
    }
    std::string SdoErrorMessage() const {
        return std::string("SDO ") + type + " error at " + kAddress;
    }
    std::string DriverErrorMessage(std::int32_t result) const {
        return std::string("TavikCanInterface->Api error on Sdo ") + type + " at " + kAddress +
               ": " + std::to_string(result);
    }
};

inline const SdoDirection kRead{"read",
                                fake_driver::Entry::SDORead,
                                &Interop::TavikCanInterface::SdoRead,
                                &fake_driver::QueueSdoReadResponses,
                                &fake_driver::SetDefaultSdoReadResponse,
                                "SDORead"};
inline const SdoDirection kWrite{"write",
                                 fake_driver::Entry::SDOWrite,
                                 &Interop::TavikCanInterface::SdoWrite,
                                 &fake_driver::QueueSdoWriteResponses,
                                 &fake_driver::SetDefaultSdoWriteResponse,
                                 "SDOWrite"};

inline void PrintTo(const SdoDirection& direction, std::ostream* os) {
    *os << direction.type;
}

inline std::string DirectionName(const ::testing::TestParamInfo<SdoDirection>& info) {
    return info.param.type;
}

/// A success line with its duration replaced by "T", which no test can predict.
inline std::string WithoutTime(const std::string& line) {
    static const std::regex duration(R"(\] \d+ms)");
    return std::regex_replace(line, duration, "] Tms");
}

/// The bytes of a recorded SDO call: node, index, subindex, bufferSize (and, for a
/// write, the bytes sent).
inline Bytes Header(std::int32_t bufferSize) {
    Bytes bytes{kNode, 0xA0, 0x02, 0x00, 0x00, 0xFF};
    const auto size = BytesOf(bufferSize);
    bytes.insert(bytes.end(), size.begin(), size.end());
    return bytes;
}

inline Bytes SentBytes(const fake_driver::Call& call) {
    return Bytes(call.bytes.begin() + static_cast<std::ptrdiff_t>(Header(0).size()),
                 call.bytes.end());
}

inline Bytes ToBytes(const Interop::ByteArray& data) {
    return Bytes(data.begin(), data.end());
}

}  // namespace tavikcan_test
