/*
 * Builds asset addresses and answers the web view's requests for them: the handler strips the
 * prefix that asset_url adds, looks the rest up with find_asset and streams the asset's bytes from
 * memory, or returns null for anything else.
 */
#include "menu_bar/asset_scheme.hpp"

#include "menu_bar/compiled_assets.hpp"

#include <wx/filesys.h>
#include <wx/mstream.h>

#include <string>

namespace menu_bar {
namespace {

constexpr std::string_view url_prefix = "orvane://app/";

}  // namespace

wxString asset_url(std::string_view path) {
    const std::string url = std::string(url_prefix) + std::string(path);
    return wxString::FromUTF8(url.data(), url.size());
}

wxFSFile* CompiledAssetHandler::GetFile(const wxString& uri) {
    const auto utf8 = uri.utf8_string();
    std::string_view path = utf8;
    if (!path.starts_with(url_prefix)) return nullptr;
    path.remove_prefix(url_prefix.size());
    path = path.substr(0, path.find_first_of("?#"));
    const Asset* asset = find_asset(path);
    if (asset == nullptr) return nullptr;
    // The web view takes ownership of the file object and its stream; the bytes stay ours.
    auto* stream = new wxMemoryInputStream(asset->bytes.data(), asset->bytes.size());
    return new wxFSFile(stream, uri, wxString::FromUTF8(asset->mime.data(), asset->mime.size()), wxString(), wxDateTime());
}

}  // namespace menu_bar
