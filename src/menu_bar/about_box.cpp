/*
 * Fills the toolkit's About dialog from the identity's text fields, the compiled-in licence text
 * and a 128-pixel icon from the bundle.
 */
#include "menu_bar/about_box.hpp"

#include "menu_bar/licence_text.hpp"

#include <wx/aboutdlg.h>

namespace menu_bar {
namespace {

// Takes the size explicitly, so the view need not end in a null character.
wxString utf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

}  // namespace

void show_about_box(const Identity& identity, const wxIconBundle& icons) {
    wxAboutDialogInfo info;
    info.SetName(utf8(identity.product_name));
    info.SetVersion(utf8(identity.version));
    info.SetDescription(utf8(identity.description));
    info.SetCopyright(utf8(identity.copyright));
    info.SetLicence(wxString::FromUTF8(licence_text));
    // Falls back to the nearest larger image when the bundle lacks that size.
    info.SetIcon(icons.GetIcon(wxSize(128, 128), wxIconBundle::FALLBACK_NEAREST_LARGER));
    wxAboutBox(info);
}

}  // namespace menu_bar
