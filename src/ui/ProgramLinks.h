// The program's fixed addresses: the homepages the tray menu opens and the
// support e-mail address it offers.
#pragma once

namespace ui {

inline constexpr const char* kMakerHomepage = "https://www.orlendt.example/";
inline constexpr const char* kProductHomepage = "https://www.orlendt.example/velmora/";
inline constexpr const char* kSupportMail = "support@orlendt.example";

}  // namespace ui
