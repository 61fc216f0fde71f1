#pragma once

#include <cstddef>
#include <string_view>

// One file of the terminal page, built into the program (see
// cmake/EmbedFiles.cmake): xterm.js and its style sheet as npm fetched them,
// and the page's own HTML, script and style from src/web/assets.
struct WebAsset {
    const char* path;
    const char* type;
    const unsigned char* data;
    size_t size;

    std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

extern const WebAsset kWebAssets[];
extern const size_t kWebAssetCount;

// The file served at `path` ("/", "/xterm.js"), or nullptr.
const WebAsset* findWebAsset(std::string_view path);
