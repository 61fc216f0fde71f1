#include "web/WebAssets.h"

const WebAsset* findWebAsset(std::string_view path) {
    for (size_t i = 0; i < kWebAssetCount; ++i) {
        if (path == kWebAssets[i].path) {
            return &kWebAssets[i];
        }
    }
    return nullptr;
}
