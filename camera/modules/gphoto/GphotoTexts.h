// libgphoto2's own texts as the module meets them. libgphoto2 translates its widgets' labels
// and choices and its error texts into the user's language (gettext, in its own text domain),
// so a text is compared with the library's translation of its English words as well as with
// the English.
//
// Any thread; the translation follows the process's locale, as libgphoto2's does.
#pragma once

#include <initializer_list>
#include <string>

namespace gphotomodule {

// Whether `shown` is libgphoto2's text `english`, in English or in the user's language.
bool isLibraryText(const std::string& shown, const char* english);

// Whether `text` holds libgphoto2's text `english`, in English or in the user's language (an
// error text that quotes a PTP response's words among its own).
bool holdsLibraryText(const std::string& text, const char* english);

// `shown` in English: the first of `english` that it is (see isLibraryText), else `shown`
// unchanged.
std::string englishText(const std::string& shown, std::initializer_list<const char*> english);

// A shutter speed with the open-shutter choices in the English that camera control reads
// ("Bulb", "Time"); any other speed unchanged.
std::string openShutterText(const std::string& speed);

} // namespace gphotomodule
