// Names of threads, as the platform knows them. A name set here is kept in full for
// comparisons even where the operating system shortens it (Linux: 15 bytes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tavik::Metrology::Can::TavikCan::Interop::platform {

void SetCurrentThreadName(std::string_view name);
/// The calling thread's name; empty when it has none.
std::string GetCurrentThreadName();
/// The answer of the last CurrentThreadNameIs on a thread, keyed by the text it was
/// asked about. Callers ask about one literal again and again (on every PDO sent), so
/// the answer is computed once per thread. Plain data in the initial-exec model: one
/// load from the thread pointer, no call.
struct NameCheck {
    const char* text;
    std::size_t size;
    bool result;
};
#if defined(__ELF__)
__attribute__((tls_model("initial-exec")))
#endif
extern constinit thread_local NameCheck lastNameCheck;

bool CurrentThreadNameIsSlow(std::string_view name);

/// True only when this thread's last check was about `name` and said no; false says
/// nothing. Lets a hot path decide with one thread-local load and no call.
inline bool CurrentThreadNameKnownNot(std::string_view name) noexcept {
    const NameCheck& cached = lastNameCheck;
    return cached.text == name.data() && cached.size == name.size() && cached.text != nullptr &&
           !cached.result;
}

/// Whether the calling thread's name is `name`, without building a string. A name
/// given by other means than SetCurrentThreadName is read from the system once per
/// thread and remembered.
inline bool CurrentThreadNameIs(std::string_view name) {
    const NameCheck& cached = lastNameCheck;
    if (cached.text == name.data() && cached.size == name.size() && cached.text != nullptr) {
        return cached.result;
    }
    return CurrentThreadNameIsSlow(name);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::platform
