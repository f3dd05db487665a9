// A hint to the processor inside a spin-wait loop: lets the sibling hardware thread
// run and saves power while a waiter polls a flag for a few microseconds.
#pragma once

namespace tavikcan::open_driver::platform {

inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace tavikcan::open_driver::platform
