/*
 * Finds catalogue entries by exact, case-sensitive key; returned pointers refer to the static
 * catalogue, so they stay valid and are not freed.
 */
#include "store/platform_meta.h"

namespace morvelta::store {

const PlatformMeta *platform_meta(std::string_view platform) {
    for (const auto &m : PLATFORM_META)
        if (m.id == platform)
            return &m;
    return nullptr;
}

std::string platform_label(std::optional<std::string> platform) {
    if (platform)
        if (const auto *m = platform_meta(*platform))
            return std::string(m->label);
    return "Loja";
}

} // namespace morvelta::store
