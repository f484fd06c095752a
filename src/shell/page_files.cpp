/*
 * Finds a built-in page by scanning the table for an exact path match and inflates its Brotli data
 * into a buffer allocated at the size the table gives.
 */
#include "shell/page_files.h"

#include <brotli/decode.h>

namespace lumeran {

std::optional<PageContent> read_page(PageTable pages, std::string_view path) {
    for (const auto& file : pages) {
        if (file.path != path) continue;
        PageContent content{std::string(file.mime_type), std::string(file.plain_size, '\0')};
        // The decoder reads the buffer's capacity from size and writes back the bytes produced, so
        // output shorter than plain_size is caught below.
        std::size_t size = content.bytes.size();
        const auto result = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &size,
                                                    reinterpret_cast<std::uint8_t*>(content.bytes.data()));
        if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.plain_size) return std::nullopt;
        return content;
    }
    return std::nullopt;
}

}  // namespace lumeran
