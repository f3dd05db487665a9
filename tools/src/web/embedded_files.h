// The page's files, built into the program (cmake/EmbedFiles.cmake generates the table):
// the web server serves these and nothing else, so that no path from a request ever
// reaches the file system. Plain constant data, safe from any thread.
#pragma once

#include <span>
#include <string_view>

namespace tavikcan::tool::web {

struct EmbeddedFile {
    std::string_view path;  // the URL path: "/", "/app.js"
    std::string_view type;  // the Content-Type header
    std::span<const unsigned char> bytes;
};

// Every file, in the order the build listed them.
std::span<const EmbeddedFile> EmbeddedFiles();

// The file served at exactly `path` (no decoding, no normalising); null for any other.
const EmbeddedFile* FindEmbeddedFile(std::string_view path);

}  // namespace tavikcan::tool::web
