// A hint to the processor that the calling thread is spinning on a shared flag: it
// lowers the spin's power and memory-order cost and gives a sibling hyper-thread the
// core. Where there is no such instruction the thread yields instead.
#pragma once

#if !(defined(__x86_64__) || defined(__i386__))
#include <thread>
#endif

namespace Tavik::Metrology::Can::TavikCan::Interop::platform {

inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::platform
