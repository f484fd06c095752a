#pragma once
// Serving the built-in pages out of the compressed page table.

#include <optional>
#include <string>
#include <string_view>

#include "shell/app_context.h"

namespace lumeran {

struct PageContent {
    std::string mime_type;
    std::string bytes;
};

// The page file at the path ("/index.html"), decompressed; none when the
// table has no such path or its entry does not decompress to its size.
std::optional<PageContent> read_page(PageTable pages, std::string_view path);

}  // namespace lumeran
