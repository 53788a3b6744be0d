#pragma once

#include <wx/webview.h>

namespace menu_bar {

/// The URL scheme under which the web view reads the compiled-in assets.
inline constexpr const char* asset_scheme = "orvane";

/// "orvane://app/<path>": the address of a compiled-in asset.
[[nodiscard]] wxString asset_url(std::string_view path);

/// Serves compiled-in assets to the web view, and nothing else: no file is ever read from disk.
class CompiledAssetHandler final : public wxWebViewHandler {
public:
    CompiledAssetHandler() : wxWebViewHandler(asset_scheme) {}
    wxFSFile* GetFile(const wxString& uri) override;
};

}  // namespace menu_bar
