// Build tool: turns the built pages (index.html and the files under assets/)
// into a C++ source holding each file Brotli-compressed, keyed by its path.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string mime_type(const fs::path& path) {
    const auto ext = path.extension().string();
    if (ext == ".html") return "text/html";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".woff2") return "font/woff2";
    return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_pages <dist folder> <output.cpp>\n";
        return 2;
    }
    const fs::path dist = argv[1];
    if (!fs::exists(dist / "index.html")) {
        std::cerr << "embed_pages: " << (dist / "index.html") << " is missing; build the pages first\n";
        return 1;
    }
    std::vector<fs::path> files{dist / "index.html"};
    if (fs::exists(dist / "assets"))
        for (auto& entry : fs::recursive_directory_iterator(dist / "assets"))
            if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin() + 1, files.end());

    std::ostringstream out;
    out << "// Generated from the built pages; do not edit.\n#include \"core/config.h\"\n\nnamespace lumeran {\nnamespace {\n";
    std::ostringstream table;
    int index = 0;
    for (const auto& file : files) {
        const std::string plain = read(file);
        std::vector<uint8_t> compressed(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
        size_t size = compressed.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                   reinterpret_cast<const uint8_t*>(plain.data()), &size, compressed.data())) {
            std::cerr << "embed_pages: cannot compress " << file << "\n";
            return 1;
        }
        out << "const unsigned char page_" << index << "[] = {";
        for (size_t i = 0; i < size; ++i) out << (i == 0 ? "\n" : i % 24 ? "," : ",\n") << int(compressed[i]);
        out << "};\n";
        const std::string path = "/" + fs::relative(file, dist).generic_string();
        table << "    {\"" << path << "\", \"" << mime_type(file) << "\", {page_" << index << ", " << size << "}, "
              << plain.size() << "},\n";
        ++index;
    }
    out << "const PageFile table[] = {\n"
        << table.str() << "};\n}  // namespace\n\n"
        << "PageTable built_in_pages() { return table; }\n\n}  // namespace lumeran\n";

    const std::string text = out.str();
    // Rewrite only on change so the executable is relinked only when the pages change.
    if (read(argv[2]) != text) std::ofstream(argv[2], std::ios::binary) << text;
    return 0;
}
