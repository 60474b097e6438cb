#pragma once
// The page and the static folder: assembly of the embedded page and the safe resolution of
// "/static/" paths.

#include "server/detail/web_assets.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvelta::server::detail {

/// index.html of `assets` with every style sheet (*.css) and script (*.js) at the top of
/// web/ inlined: a `<link ... href="NAME.css">` or `<script src="NAME.js"></script>` naming the
/// file is replaced by its contents; a file the page does not name is added before `</head>`
/// (style sheets) or `</body>` (scripts).
std::string assemble_page(std::span<const WebAsset> assets);

/// The file under `base` that the decoded relative path `rel` names, or nothing when it does
/// not exist or is not a regular file, or when `rel` would leave `base` (absolute paths, ".."
/// segments, backslashes, NUL, "%" left after decoding, links that lead outside).
std::optional<std::filesystem::path> resolve_static(const std::filesystem::path &base,
                                                    std::string_view rel);

/// The content type for a file name by its extension.
std::string content_type_for(const std::filesystem::path &file);

} // namespace morvelta::server::detail
