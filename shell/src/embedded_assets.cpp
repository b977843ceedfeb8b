/*
 * Answers requests for the front end's files from a read-only table of compressed entries.
 * answer_asset_request picks an entry with find_asset, unpacks it with decompress_asset, and sets
 * content type and headers by the key that was found, not by the path asked for. An unknown path
 * therefore gets the entry page, typed as HTML and carrying its policy. Nothing is kept between
 * calls.
 */
#include "embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "app_config.h"

namespace hesto {

namespace {

// Binary search, so the table must be in ascending byte order of its keys. lower_bound stops at
// the first key not less than the wanted one, which for a missing key is a neighbour; hence the
// equality test. The result points into the table's own storage.
const EmbeddedAsset* lookup(std::span<const EmbeddedAsset> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  if (it != table.end() && it->key == key) return &*it;
  return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  std::string_view path = request_path;
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  // Runs after the cut, so "/terms/?v=2" still loses its slash. For "/" this step already leaves
  // an empty path, which the next line must check before calling front().
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::string base = path.empty() ? std::string("index.html") : std::string(path);
  for (const std::string& key :
       {"/" + base, "/" + base + ".html", "/" + base + "/index.html", std::string("/index.html")}) {
    if (const EmbeddedAsset* asset = lookup(table, key)) return asset;
  }
  return nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // In and out: the room in the buffer going in, the bytes written coming out. A longer stream
  // fails for lack of room, a shorter one at the comparison.
  size_t decoded = asset.size;
  if (BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.size) {
    return std::nullopt;
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  // Matching is case-sensitive. Each extension starts with its dot, so ".js" does not match a key
  // ending in ".mjs" and the order of rows does not matter.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(key, extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<AssetAnswer> answer_asset_request(std::span<const EmbeddedAsset> table,
                                                std::string_view request_path) {
  const EmbeddedAsset* asset = find_asset(table, request_path);
  if (asset == nullptr) return std::nullopt;
  std::optional<std::string> body = decompress_asset(*asset);
  if (!body) return std::nullopt;
  AssetAnswer answer;
  answer.key = std::string(asset->key);
  answer.body = std::move(*body);
  answer.content_type = std::string(content_type_for(asset->key));
  if (ends_with(asset->key, ".html")) {
    answer.headers.emplace("Content-Security-Policy", std::string(kContentSecurityPolicy));
  }
  return answer;
}

std::optional<AssetAnswer> answer_asset_request(std::string_view request_path) {
  return answer_asset_request(embedded_assets(), request_path);
}

}  // namespace hesto
