/*
 * Finds a built-in file by comparing the path with each table entry in turn.
 */
#include "web/embedded_files.h"

namespace tavikcan::tool::web {

const EmbeddedFile* FindEmbeddedFile(std::string_view path) {
    for (const EmbeddedFile& file : EmbeddedFiles()) {
        if (file.path == path)
            return &file;
    }
    return nullptr;
}

}  // namespace tavikcan::tool::web
