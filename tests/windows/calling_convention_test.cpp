// The driver's entry points and the library's notification functions use cdecl, with
// records passed by value, and are exported under their plain names. On i686 the
// convention is observable: a cdecl callee leaves its arguments on the stack for the
// caller to remove, a stdcall callee removes them itself. The tests call each function
// through a small assembly thunk that measures the stack pointer across the call.
//
// (The bytes of every record the library passes are checked through the library in
// the bridge and events suites; those run under the same convention.)
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using fake_driver::Entry;
using Bytes = std::vector<std::uint8_t>;

TEST(WindowsExports, EntryPointsAreExportedUnderTheirPlainNames) {
    HMODULE module = ::GetModuleHandleW(L"FakeCanDriver.dll");
    ASSERT_NE(module, nullptr);
    for (int i = 0; i < static_cast<int>(Entry::Count); ++i) {
        const std::string name =
            std::string("CAN_") + fake_driver::EntryName(static_cast<Entry>(i));
        SCOPED_TRACE(name);
        EXPECT_NE(::GetProcAddress(module, name.c_str()), nullptr);
        // Neither the leading underscore of a C symbol nor a stdcall "@bytes" suffix.
        EXPECT_EQ(::GetProcAddress(module, ("_" + name).c_str()), nullptr);
    }
    EXPECT_EQ(::GetProcAddress(module, "CAN_Connect@4"), nullptr);
    EXPECT_EQ(::GetProcAddress(module, "CAN_TransmitPDO@20"), nullptr);
}

#if defined(_WIN32) && !defined(_WIN64)

}  // namespace

// Copies `argumentBytes` bytes of arguments (each argument padded to 4 bytes, first
// argument at the lowest address, as both MSVC and GCC lay them out) onto the stack,
// calls `function`, and stores how far the callee moved the stack pointer: 0 for
// cdecl, `argumentBytes` for stdcall. Returns the callee's 32-bit result.
extern "C" std::int32_t tavikcan_call_measuring_stack(const void* function, const void* arguments,
                                                      std::uint32_t argumentBytes,
                                                      std::int32_t* stackMoved);
asm(R"(
    .text
    .globl _tavikcan_call_measuring_stack
    .def _tavikcan_call_measuring_stack; .scl 2; .type 32; .endef
_tavikcan_call_measuring_stack:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    subl %ecx, %esp
    movl %esp, %edi
    movl 12(%ebp), %esi
    cld
    rep movsb
    movl %esp, %ebx
    call *8(%ebp)
    movl %esp, %ecx
    subl %ebx, %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace {

// An argument block built the way the i686 calling conventions lay arguments out.
class Arguments {
  public:
    template <class T>
    Arguments& Add(const T& value) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        bytes_.insert(bytes_.end(), p, p + sizeof(T));
        bytes_.resize((bytes_.size() + 3) / 4 * 4, 0);
        return *this;
    }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }

  private:
    std::vector<std::uint8_t> bytes_;
};

struct Measured {
    std::int32_t result;
    std::int32_t stackMoved;
};

template <class Fn>
Measured Call(Fn function, const Arguments& arguments) {
    void* address = nullptr;
    std::memcpy(&address, &function, sizeof(address));
    Measured measured{};
    measured.result = tavikcan_call_measuring_stack(address, arguments.data(), arguments.size(),
                                                    &measured.stackMoved);
    return measured;
}

template <class Fn>
Fn Export(const char* name) {
    FARPROC proc = ::GetProcAddress(::GetModuleHandleW(L"FakeCanDriver.dll"), name);
    Fn function = nullptr;
    std::memcpy(&function, &proc, sizeof(function));
    return function;
}

CAN_PDO SamplePdo() {
    CAN_PDO pdo{};
    pdo.cobId = 0x1A5;
    pdo.rtr = -2;
    pdo.size = 8;
    for (std::uint8_t i = 0; i < 8; ++i) {
        pdo.data[i] = static_cast<std::uint8_t>(0xF0 + i);
    }
    return pdo;
}

// The thunk's own check: a stdcall function is seen removing its arguments.
std::int32_t __stdcall StdcallTakesAPdo(CAN_PDO pdo) {
    return static_cast<std::int32_t>(pdo.cobId);
}
std::int32_t __cdecl CdeclTakesAPdo(CAN_PDO pdo) {
    return static_cast<std::int32_t>(pdo.cobId);
}

TEST(WindowsCdecl, ThunkTellsTheTwoConventionsApart) {
    const Measured stdcallCall = Call(&StdcallTakesAPdo, Arguments().Add(SamplePdo()));
    EXPECT_EQ(stdcallCall.result, 0x1A5);
    EXPECT_EQ(stdcallCall.stackMoved, 20);
    const Measured cdeclCall = Call(&CdeclTakesAPdo, Arguments().Add(SamplePdo()));
    EXPECT_EQ(cdeclCall.result, 0x1A5);
    EXPECT_EQ(cdeclCall.stackMoved, 0);
}

TEST(WindowsCdecl, EntryPointsTakeRecordsByValueAndLeaveTheStackToTheCaller) {
    fake_driver::Reset();
    fake_driver::QueueResults(Entry::TransmitPDO, {-6});
    fake_driver::QueueResults(Entry::Connect, {-3});
    fake_driver::QueueResults(Entry::SetIPAddress, {1});
    fake_driver::QueueResults(Entry::SetNodeState, {-1});
    const CAN_PDO pdo = SamplePdo();
    const CAN_IPADDR ip{{192, 168, 100, 7}};
    const CAN_MACADDR mac{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};
    struct Case {
        const char* name;
        Measured measured;
        std::int32_t expectedResult;
        Entry entry;
        Bytes expectedBytes;
    };
    Bytes ipAndMac = BytesOf(ip);
    const Bytes macBytes = BytesOf(mac);
    ipAndMac.insert(ipAndMac.end(), macBytes.begin(), macBytes.end());
    const Case cases[] = {
        {"CAN_TransmitPDO",
         Call(Export<CAN_TransmitPDOFn>("CAN_TransmitPDO"), Arguments().Add(pdo)), -6,
         Entry::TransmitPDO, BytesOf(pdo)},
        {"CAN_Connect", Call(Export<CAN_ConnectFn>("CAN_Connect"), Arguments().Add(ip)), -3,
         Entry::Connect, BytesOf(ip)},
        // A 6-byte record after a 4-byte one: each takes whole 4-byte slots.
        {"CAN_SetIPAddress",
         Call(Export<CAN_SetIPAddressFn>("CAN_SetIPAddress"), Arguments().Add(ip).Add(mac)), 1,
         Entry::SetIPAddress, ipAndMac},
        // Two bytes, each in a slot of its own.
        {"CAN_SetNodeState",
         Call(Export<CAN_SetNodeStateFn>("CAN_SetNodeState"),
              Arguments().Add(std::uint8_t{0x7F}).Add(std::uint8_t{0x81})),
         -1, Entry::SetNodeState, Bytes{0x7F, 0x81}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.measured.stackMoved, 0) << "the callee removed its own arguments";
        EXPECT_EQ(c.measured.result, c.expectedResult);
        ASSERT_EQ(fake_driver::CallCount(c.entry), 1u);
        EXPECT_EQ(fake_driver::GetCall(c.entry, 0).bytes, c.expectedBytes);
    }
}

TEST(WindowsCdecl, LibraryNotificationTakesTheEmergencyRecordByValue) {
    auto can = LoadedInterface();
    std::mutex mutex;
    std::vector<std::shared_ptr<Interop::TavikCanEmergency>> received;
    can->RegisterEvents(nullptr, [&](std::shared_ptr<Interop::TavikCanEmergency> emergency) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(emergency));
    });
    can->RegisterApiEvents(true);
    const CAN_EmcyNotification notification = fake_driver::RegisteredEmcyNotification();
    ASSERT_NE(notification, nullptr);

    CAN_EMCYMSG message{};
    message.errorCode = 0x80002310u;
    message.errorRegister = 0x85;
    const std::array<std::uint8_t, 5> field{0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    std::copy(field.begin(), field.end(), message.manufacturerErrorField);
    message.reserved[0] = 0xEE;  // padding the library ignores
    message.reserved[1] = 0xEE;
    // The driver's notification is a plain call from its thread, here from this one.
    const Measured measured = Call(notification, Arguments()
                                                     .Add(std::int32_t{-4})
                                                     .Add(std::int32_t{0x12345678})
                                                     .Add(message)
                                                     .Add(std::uint8_t{0x7E}));
    EXPECT_EQ(measured.stackMoved, 0);

    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(mutex);
        return received.size() == 1;
    }));
    std::lock_guard lock(mutex);
    const auto& emergency = received.front();
    ASSERT_NE(emergency, nullptr);
    EXPECT_EQ(emergency->ErrorType(), -4);
    EXPECT_EQ(emergency->BridgeError(), 0x12345678);
    EXPECT_EQ(emergency->ErrorCode(), static_cast<std::int32_t>(0x80002310u));
    EXPECT_EQ(emergency->ErrorRegister(), 0x85);
    EXPECT_EQ(emergency->NodeId(), 0x7E);
    ASSERT_EQ(emergency->ManufacturerErrorField.size(), 5u);
    EXPECT_TRUE(std::equal(field.begin(), field.end(), emergency->ManufacturerErrorField.begin()));
    can->RegisterApiEvents(false);
}

#else

TEST(WindowsCdecl, EntryPointsTakeRecordsByValueAndLeaveTheStackToTheCaller) {
    GTEST_SKIP() << "x86_64 Windows has one calling convention";
}

#endif

}  // namespace
