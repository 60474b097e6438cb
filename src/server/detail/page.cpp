#include "server/detail/page.h"

#include "common/paths.h"
#include "common/text.h"

#include <algorithm>
#include <map>
#include <regex>
#include <vector>

namespace morvelta::server::detail {
namespace {

std::string regex_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view(R"(\^$.|?*+()[]{}/)").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// Replaces the first match of `re` in `html` by `replacement` (taken literally), or inserts it
// before `anchor` (or at the end when the anchor is missing).
void splice(std::string &html, const std::regex &re, const std::string &replacement,
            std::string_view anchor) {
    std::smatch m;
    if (std::regex_search(html, m, re)) {
        html.replace(static_cast<std::size_t>(m.position(0)), static_cast<std::size_t>(m.length(0)),
                     replacement);
        return;
    }
    auto at = ascii_lower(html).rfind(anchor);
    html.insert(at == std::string::npos ? html.size() : at, replacement + "\n");
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

} // namespace

std::string assemble_page(std::span<const WebAsset> assets) {
    std::string html;
    bool found = false;
    std::vector<const WebAsset *> inlined;
    for (const auto &a : assets) {
        if (a.name == "index.html") {
            html = std::string(a.data);
            found = true;
        } else if (a.name.find('/') == std::string_view::npos &&
                   (a.name.ends_with(".css") || a.name.ends_with(".js"))) {
            inlined.push_back(&a);
        }
    }
    if (!found)
        return "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Morvelta"
               "</title></head><body><p>Pagina nao incluida nesta compilacao.</p></body></html>";
    std::sort(inlined.begin(), inlined.end(),
              [](const WebAsset *x, const WebAsset *y) { return x->name < y->name; });
    const auto icase = std::regex::ECMAScript | std::regex::icase;
    for (const WebAsset *a : inlined) {
        const std::string name = regex_escape(a->name);
        if (a->name.ends_with(".css")) {
            std::regex tag("<link\\b[^>]*\\bhref=[\"']" + name + "[\"'][^>]*>", icase);
            splice(html, tag, "<style>\n" + std::string(a->data) + "\n</style>", "</head>");
        } else {
            // A script's own "</script" would end the inlined element early.
            std::string code = replace_all(std::string(a->data), "</script", "<\\/script");
            std::regex tag("<script\\b[^>]*\\bsrc=[\"']" + name + "[\"'][^>]*>\\s*</script\\s*>",
                           icase);
            splice(html, tag, "<script>\n" + code + "\n</script>", "</body>");
        }
    }
    return html;
}

std::optional<std::filesystem::path> resolve_static(const std::filesystem::path &base,
                                                    std::string_view rel) {
    namespace fs = std::filesystem;
    if (rel.empty() || rel.front() == '/')
        return std::nullopt;
    if (rel.find_first_of(std::string_view("\\%\0", 3)) != std::string_view::npos)
        return std::nullopt;
    std::string_view rest = rel;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        if (seg == "..")
            return std::nullopt;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    std::error_code ec;
    fs::path root = fs::canonical(base, ec);
    if (ec)
        return std::nullopt;
    fs::path target = fs::weakly_canonical(root / path_from_utf8(rel), ec);
    if (ec)
        return std::nullopt;
    // Inside means every component of the root begins the target (links already resolved).
    auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (r != root.end())
        return std::nullopt;
    if (!fs::is_regular_file(target, ec))
        return std::nullopt;
    return target;
}

std::string content_type_for(const std::filesystem::path &file) {
    static const std::map<std::string, std::string> types = {
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".webp", "image/webp"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".pdf", "application/pdf"},
    };
    auto it = types.find(ascii_lower(file.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

} // namespace morvelta::server::detail
