/// \file
/// Symbol visibility for the tavikcan library. The library is built with hidden
/// visibility; only what carries TAVIKCAN_API is part of its binary interface.
#pragma once

/// \def TAVIKCAN_API
/// Marks what the library exports: default visibility on ELF, dllexport while building
/// the DLL and dllimport in a host on Windows, nothing with TAVIKCAN_STATIC (a static
/// library, as pkg-config's flags for one define it).

#if defined(TAVIKCAN_STATIC)
#define TAVIKCAN_API
#elif defined(_WIN32)
#if defined(TAVIKCAN_BUILDING)
#define TAVIKCAN_API __declspec(dllexport)
#else
#define TAVIKCAN_API __declspec(dllimport)
#endif
#else
#define TAVIKCAN_API __attribute__((visibility("default")))
#endif
