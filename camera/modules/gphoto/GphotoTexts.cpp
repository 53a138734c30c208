#include "GphotoTexts.h"

#include <libintl.h>

namespace gphotomodule {
namespace {

// The text domain of libgphoto2 and its camera libraries, named after the library's major
// version (libgphoto2.so.6). libgphoto2 binds it to its catalogues when it starts.
constexpr const char* kTextDomain = "libgphoto2-6";

std::string translated(const char* english) {
    // gettext answers an empty text with its catalogue's header.
    return *english ? dgettext(kTextDomain, english) : english;
}

} // namespace

bool isLibraryText(const std::string& shown, const char* english) {
    return shown == english || shown == translated(english);
}

bool holdsLibraryText(const std::string& text, const char* english) {
    return *english && (text.find(english) != std::string::npos ||
                        text.find(translated(english)) != std::string::npos);
}

std::string englishText(const std::string& shown, std::initializer_list<const char*> english) {
    for (const char* text : english)
        if (isLibraryText(shown, text))
            return text;
    return shown;
}

std::string openShutterText(const std::string& speed) {
    return englishText(speed, {"Bulb", "Time"});
}

} // namespace gphotomodule
