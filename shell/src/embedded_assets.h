// The front end's files, compiled into the program Brotli-compressed.
//
// Both hosts answer the page's requests for files from this table: the window
// through its custom scheme, the test host over HTTP. The table is read-only;
// each request decompresses its file anew.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hesto {

struct EmbeddedAsset {
  std::string_view key;                      // "/index.html", "/assets/..."
  std::span<const unsigned char> compressed; // Brotli stream
  size_t size;                               // bytes after decompression
};

// The table generated at build time, sorted by key.
std::span<const EmbeddedAsset> embedded_assets();

// One answer for a file request: the decompressed bytes, the content type from
// the key's extension, and the headers to send (the content security policy
// for every HTML file).
struct AssetAnswer {
  std::string key;
  std::string body;
  std::string content_type;
  std::map<std::string, std::string> headers;
};

// Finds the file for a request path: drops a query or fragment, a trailing "/"
// and the leading "/"; an empty path stands for "index.html"; then tries the
// path, the path with ".html", the path with "/index.html", and last the entry
// page "/index.html". Answers nothing only when the table has no entry page.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

// Decompresses one file; nothing when the stored stream is damaged or does not
// decompress to exactly the recorded size.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// find_asset + decompress_asset + headers, on the built-in table by default.
std::optional<AssetAnswer> answer_asset_request(std::string_view request_path);
std::optional<AssetAnswer> answer_asset_request(std::span<const EmbeddedAsset> table,
                                                std::string_view request_path);

// The content type for a key by its extension; "application/octet-stream"
// for an unknown one.
std::string_view content_type_for(std::string_view key);

}  // namespace hesto
