/// \file
/// File-version information for driver libraries on ELF platforms.
///
/// Windows keeps a library's file version in its VERSIONINFO resource. ELF has no
/// such resource, so our driver libraries carry the same text in an ELF note:
/// section ".note.tavikcan.version", owner "TavikCan", type 1, descriptor = the
/// NUL-terminated file-version text. The client library reads it back when it
/// loads a driver, which gives DllVersion the same meaning on both platforms.
///
/// Use once per library, at namespace scope in one source file:
///     TAVIKCAN_VERSION_NOTE("1.2.3.4")
/// On Windows the macro expands to nothing; give the DLL a VERSIONINFO resource.
#pragma once

#include <stddef.h>
#include <stdint.h>

/// The ELF section of the note.
#define TAVIKCAN_VERSION_NOTE_SECTION ".note.tavikcan.version"
/// The note's owner name.
#define TAVIKCAN_VERSION_NOTE_OWNER "TavikCan"
/// The note's type.
#define TAVIKCAN_VERSION_NOTE_TYPE 1u

/// \def TAVIKCAN_VERSION_NOTE(versionText)
/// Gives the library being built the file version `versionText` (a string literal, such
/// as "1.2.3.4"), as an ELF note that FileVersionInfo reads. Once per library, at
/// namespace scope in one source file; nothing on Windows (use a VERSIONINFO resource).

#if defined(__cplusplus) && !defined(_WIN32)
namespace tavikcan_version_note {
template <size_t N>
struct Note {
    uint32_t nameSize;
    uint32_t descSize;
    uint32_t type;
    char name[12];               ///< "TavikCan" + NUL, padded to 4 bytes
    char desc[(N + 3) / 4 * 4];  ///< version text + NUL, padded to 4 bytes
};
}  // namespace tavikcan_version_note

#define TAVIKCAN_VERSION_NOTE(versionText)                                                      \
    extern "C" __attribute__((section(TAVIKCAN_VERSION_NOTE_SECTION), used, aligned(4)))        \
    const ::tavikcan_version_note::Note<sizeof(versionText)>                                    \
        tavikcan_file_version_note = {sizeof(TAVIKCAN_VERSION_NOTE_OWNER), sizeof(versionText), \
                                      TAVIKCAN_VERSION_NOTE_TYPE, TAVIKCAN_VERSION_NOTE_OWNER,  \
                                      versionText};
#else
#define TAVIKCAN_VERSION_NOTE(versionText)
#endif
