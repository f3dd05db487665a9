// OutOfLine(f): runs f in a function of its own that is never inlined and is laid
// out with the cold code. A guarded call's log line and its argument errors build
// strings; written inline, they make the passing path save registers and set up a
// large frame on every call, which costs more than the driver call itself.
#pragma once

#include <utility>

namespace Tavik::Metrology::Can::TavikCan::Interop::detail {

template <class F>
#if defined(__GNUC__)
[[gnu::noinline, gnu::cold]]
#endif
void OutOfLine(F&& f) {
    std::forward<F>(f)();
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::detail
