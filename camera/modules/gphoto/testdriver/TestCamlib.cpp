// A libgphoto2 camera library that plays a Nikon body, for testing the libgphoto2 camera
// module without a camera. libgphoto2 loads it from the folder that CAMLIBS names; it is
// built into the build tree only and never installed.
//
// The camera sits on a `disk` port: "disk:<folder>". The folder is the camera's outside
// world, so that a test can steer it while libgphoto2 has it open (the library is loaded
// and unloaded by libgphoto2 at will, so nothing lasts in its own memory):
//   <folder>/unplugged   present: the camera is gone (every call fails with an I/O error)
//   <folder>/faults      one fault per line, "<name> <number>", taken one at a time:
//                        busy N   the next N releases answer "camera busy"
//                        io N     the next N releases fail with an I/O error
//                        remove N the next download stops after N chunks, the camera gone
//                        short N  the next download ends N bytes short of the file
//                        claim N  the next N opens fail as "could not claim the USB device"
//                        full N   the next release finds the memory full: no picture, and
//                                 the event PTP StoreFull (0x400A) during the capture
//                        refusefull N  the next release is refused as "PTP Store Full"
//                        refusefocus N the next release is refused as "Out of Focus"
//                        hold<point> N  the camera stops for good at a point of a shot and
//                                 writes the point's name to <folder>/held (a test kills
//                                 the program then): holdrelease (the picture made, not yet
//                                 announced), holdchunk N (after N blocks of a download),
//                                 holddownloaded (the whole file sent), holddelete (asked
//                                 to delete, not yet done), holddeleted (deleted)
//   <folder>/config      "jpeg WxH", "raw BYTES", "chunk BYTES" (defaults 640x480, 1500000,
//                        262144); "choices <widget> <a,b,c> <current index>" gives a
//                        widget other choices
//                        "exposure MS": each second of a timed exposure takes MS ms, twice
//                        that with long-exposure noise reduction on (default 0: at once)
//                        "bulb MS": a Bulb or Time exposure takes MS ms (default 0)
//                        "chunkdelay MS": each block of a download takes MS ms (default 0)
//                        "noisereduction 1": long-exposure noise reduction starts on
//   <folder>/nopreview   present: the body gives no live-view picture (every preview fails)
//   <folder>/previews    written by the camera: the number of previews asked for
// Each live-view frame (320x212) carries its number, counted from 1 since the camera was
// opened, as three flat grey 32x32 blocks along its top left, whole JPEG blocks so that
// the compression keeps them flat: at x 0 the number's low hex digit, at x 32 the next,
// at x 64 the third, each as the grey level 16 * digit + 8.
//   <folder>/dial        "<widget> <value>" per line: the photographer turns the body's dials;
//                        taken at the camera's next call, each reported as a PTP property
//                        change (rename the file into place, so it is read whole)
//   <folder>/dial-quiet  the same for a body that reports no property change
//   <folder>/card/       the memory card in the body, which outlives the program that had the
//                        camera open: the files on it (loaded at every open). libgphoto2
//                        sees them, as its PTP driver shows a card, in the folder
//                        /store_00010001/DCIM/100NCD750; "/" holds no file.
//   config "nocard 1"    the body has no card: libgphoto2 lists no store, and a release
//                        with the capture target on the card is refused
//   config "serial N"    the body's serial number (default 3012345)
//   <folder>/taken/      a copy of every file a release made, under its camera name
//   <folder>/settings    written by the camera: "<widget> <value>" per line, after each change
//   <folder>/shots       written by the camera: "<file stem> <shutter speed>" per release
//   <folder>/sending     written by the camera: the name of the file whose download began last
// As libgphoto2's PTP driver does, the camera translates its widgets' labels and the choices
// that the driver takes from its tables (white balance, image quality, metering, focus mode,
// capture target, noise reduction, and the shutter speeds Bulb and Time) through gettext in
// libgphoto2's text domain; the files above hold the English texts.
// As libgphoto2's PTP driver does, the capture target lives in the user's libgphoto2 settings
// ("ptp2=capturetarget=sdram" or "card"; none reads as the camera's memory). A picture taken
// into the camera's memory ("Internal RAM") is fetched by the driver itself when the body
// announces it and then lives only in the library's process, as "/capt0000.jpg" and so on
// (numbered from 0 at every open): a program killed or closed before it took the file has
// lost it. A picture taken to the card is announced in the card's folder under the body's
// own name (DSC_0001.JPG).
#include <gphoto2/gphoto2-camera.h>
#include <gphoto2/gphoto2-library.h>
#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-port.h>
#include <gphoto2/gphoto2-setting.h>

#include <cstdio> // before jpeglib.h, which uses FILE
#include <jpeglib.h>

#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kModel = "Nikon DSC D750";
// The text domain of libgphoto2's camera libraries (libgphoto2.so.6), whose catalogue holds the
// translations of the PTP driver's texts.
constexpr const char* kTextDomain = "libgphoto2-6";

struct Radio {
    const char* name;
    const char* label;
    std::vector<std::string> choices;
    size_t current;
};

struct Event {
    CameraEventType type;
    std::string text; // the file name, or an unknown event's text
    std::string folder = {};
};

constexpr const char* kStore = "store_00010001";
constexpr const char* kCardFolder = "/store_00010001/DCIM/100NCD750";

} // namespace

struct _CameraPrivateLibrary {
    std::string folder;
    std::vector<Radio> radios;
    bool viewfinder = false;
    int shot = 0;
    int frame = 0;
    std::map<std::string, std::vector<unsigned char>> card;  // by name, in kCardFolder
    std::map<std::string, std::vector<unsigned char>> sdram; // by name, in "/"
    int sdramCount = 0;
    std::deque<Event> events;
    // The events of an exposure in progress, told once it ends.
    std::deque<Event> exposing;
    std::chrono::steady_clock::time_point exposureEnds{};
    long previews = 0;
};

namespace {

std::vector<std::string> shutterSpeeds() {
    return {"1/4000", "1/3200", "1/2500", "1/2000", "1/1600", "1/1250", "1/1000", "1/800", "1/640",
            "1/500",  "1/400",  "1/320",  "1/250",  "1/200",  "1/160",  "1/125",  "1/100", "1/80",
            "1/60",   "1/50",   "1/40",   "1/30",   "1/25",   "1/20",   "1/15",   "1/13",  "1/10",
            "1/8",    "1/6",    "1/5",    "1/4",    "0.3",    "0.4",    "0.5",    "0.6",   "0.8",
            "1",      "1.3",    "1.6",    "2",      "2.5",    "3",      "4",      "5",     "6",
            "8",      "10",     "13",     "15",     "20",     "25",     "30",     "Bulb"};
}

std::vector<std::string> exposureCompensations() {
    std::vector<std::string> values;
    for (int i = -15; i <= 15; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%g", i / 3.0);
        values.push_back(i == 0 ? "0" : text);
    }
    return values;
}

void initialRadios(CameraPrivateLibrary& pl) {
    pl.radios = {
        {"shutterspeed2", "Shutter Speed 2", shutterSpeeds(), 12},
        {"f-number",
         "F-Number",
         {"f/4", "f/4.5", "f/5", "f/5.6", "f/6.3", "f/7.1", "f/8", "f/9", "f/10", "f/11", "f/13",
          "f/14", "f/16", "f/18", "f/20", "f/22"},
         3},
        {"iso",
         "ISO Speed",
         {"100", "125", "160", "200", "250", "320", "400", "500", "640", "800", "1000", "1250",
          "1600", "3200", "6400", "12800"},
         0},
        {"whitebalance",
         "WhiteBalance",
         {"Automatic", "Daylight", "Fluorescent", "Tungsten", "Flash", "Cloudy", "Shade",
          "Color Temperature", "Preset"},
         0},
        {"imagequality",
         "Image Quality",
         {"JPEG Basic", "JPEG Normal", "JPEG Fine", "NEF (Raw)", "NEF+Basic", "NEF+Normal",
          "NEF+Fine"},
         2},
        {"imagesize", "Image Size", {"6016x4016", "4512x3008", "3008x2008"}, 0},
        {"exposurecompensation", "Exposure Compensation", exposureCompensations(), 15},
        {"exposuremetermode",
         "Exposure Metering Mode",
         {"Matrix", "Center Weighted", "Spot", "Highlight"},
         0},
        {"focusmode", "Focus Mode", {"Manual", "AF-S", "AF-C", "AF-A"}, 1},
        {"capturetarget", "Capture Target", {"Internal RAM", "Memory card"}, 0},
        {"longexpnr", "Long Exposure Noise Reduction", {"Off", "On"}, 0},
    };
}

const char* translated(const char* english) {
    return dgettext(kTextDomain, english);
}

// A choice as the widget shows it: the driver translates the choices of its tables, not the
// numbers it formats.
std::string shownChoice(const Radio& radio, const std::string& choice) {
    static const char* const kTableWidgets[] = {"whitebalance",      "imagequality",
                                                "exposuremetermode", "focusmode",
                                                "capturetarget",     "longexpnr"};
    const bool fromTable =
        std::any_of(std::begin(kTableWidgets), std::end(kTableWidgets),
                    [&](const char* name) { return std::strcmp(name, radio.name) == 0; });
    // gettext answers an empty text with its catalogue's header.
    if (!choice.empty() && (fromTable || choice == "Bulb" || choice == "Time"))
        return translated(choice.c_str());
    return choice;
}

Radio* findRadio(CameraPrivateLibrary& pl, const std::string& name) {
    for (Radio& radio : pl.radios)
        if (name == radio.name)
            return &radio;
    return nullptr;
}

// Written aside and renamed into place: the test reads this file while the camera,
// on the module's thread, may be writing it, and must never see it half written.
void writeSettings(const CameraPrivateLibrary& pl) {
    const std::string path = pl.folder + "/settings";
    {
        std::ofstream out(path + ".new", std::ios::trunc);
        for (const Radio& radio : pl.radios)
            out << radio.name << ' ' << radio.choices[radio.current] << '\n';
        out << "viewfinder " << (pl.viewfinder ? 1 : 0) << '\n';
    }
    std::rename((path + ".new").c_str(), path.c_str());
}

bool unplugged(const CameraPrivateLibrary& pl) {
    return fs::exists(pl.folder + "/unplugged");
}

// Takes one unit of the named fault: its number, or 0 when none is set.
int takeFault(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/faults";
    std::ifstream in(path);
    if (!in)
        return 0;
    std::vector<std::pair<std::string, int>> faults;
    std::string key;
    int number = 0;
    while (in >> key >> number)
        faults.emplace_back(key, number);
    in.close();
    int found = 0;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->first != name)
            continue;
        found = it->second;
        if (name == "busy" || name == "io" || name == "claim") {
            // Counted faults: each call takes one.
            if (--it->second <= 0)
                faults.erase(it);
            found = found > 0 ? 1 : 0;
        } else {
            faults.erase(it);
        }
        break;
    }
    std::ofstream out(path, std::ios::trunc);
    for (const auto& [k, n] : faults)
        out << k << ' ' << n << '\n';
    return found;
}

long configValue(const std::string& folder, const std::string& name, long fallback,
                 long* second = nullptr) {
    std::ifstream in(folder + "/config");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key >> value) || key != name)
            continue;
        long a = 0, b = 0;
        if (second && std::sscanf(value.c_str(), "%ldx%ld", &a, &b) == 2) {
            *second = b;
            return a;
        }
        return std::strtol(value.c_str(), nullptr, 10);
    }
    return fallback;
}

// ---- Beyond the basics: dials, a full memory, a memory that outlives the program, holds ----

// Stops the camera for good at `point` (the test kills the program that waits on it).
[[noreturn]] void hold(const CameraPrivateLibrary& pl, const char* point) {
    std::ofstream(pl.folder + "/held") << point << '\n';
    for (;;)
        usleep(100000);
}

void holdIfAsked(const CameraPrivateLibrary& pl, const char* point) {
    if (takeFault(pl.folder, point))
        hold(pl, point);
}

// The PTP device property behind a widget, as libgphoto2's PTP driver names it in its
// property-change events.
const char* propertyCode(const std::string& widget) {
    static const std::map<std::string, const char*> codes = {
        {"f-number", "5007"},     {"exposurecompensation", "5010"}, {"shutterspeed2", "d100"},
        {"iso", "500f"},          {"whitebalance", "5005"},         {"imagequality", "5004"},
        {"imagesize", "5003"},    {"exposuremetermode", "500b"},    {"focusmode", "500a"},
        {"capturetarget", "d1a2"}};
    const auto it = codes.find(widget);
    return it == codes.end() ? "d000" : it->second;
}

// Takes the dials the test turned: the body's value changes at once, and (unless the body is
// a quiet one) a property-change event follows.
void turnDials(CameraPrivateLibrary& pl) {
    for (const char* file : {"dial", "dial-quiet"}) {
        const std::string path = pl.folder + "/" + file;
        std::ifstream in(path);
        if (!in)
            continue;
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        in.close();
        fs::remove(path);
        const bool reported = std::strcmp(file, "dial") == 0;
        for (const std::string& line : lines) {
            const auto space = line.find(' ');
            Radio* radio =
                space == std::string::npos ? nullptr : findRadio(pl, line.substr(0, space));
            if (!radio)
                continue;
            const auto it =
                std::find(radio->choices.begin(), radio->choices.end(), line.substr(space + 1));
            if (it == radio->choices.end())
                continue;
            radio->current = static_cast<size_t>(it - radio->choices.begin());
            if (reported)
                pl.events.push_back({GP_EVENT_UNKNOWN, std::string("PTP Property ") +
                                                           propertyCode(radio->name) + " changed"});
        }
        writeSettings(pl);
    }
}

// config "choices <widget> <a,b,c> <current>": a body with other choices for a widget.
void applyChoices(CameraPrivateLibrary& pl) {
    std::ifstream in(pl.folder + "/config");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, widget, list;
        size_t current = 0;
        if (!(words >> key >> widget >> list >> current) || key != "choices")
            continue;
        Radio* radio = findRadio(pl, widget);
        if (!radio)
            continue;
        radio->choices.clear();
        std::istringstream items(list);
        for (std::string item; std::getline(items, item, ',');)
            radio->choices.push_back(item);
        radio->current = std::min(current, radio->choices.size() - 1);
    }
}

bool hasCard(const CameraPrivateLibrary& pl) {
    return configValue(pl.folder, "nocard", 0) == 0;
}

// A folder path as libgphoto2 may pass it (with a slash at its end or not), without the
// slash at its end.
std::string folderPath(const char* folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The files libgphoto2 finds in `folder`, or null for a folder that holds none.
std::map<std::string, std::vector<unsigned char>>* filesIn(CameraPrivateLibrary& pl,
                                                            const char* folder) {
    const std::string path = folderPath(folder);
    if (path == "/")
        return &pl.sdram;
    if (path == kCardFolder && hasCard(pl))
        return &pl.card;
    return nullptr;
}

void keepOnCard(const CameraPrivateLibrary& pl, const std::string& name,
                const std::vector<unsigned char>& bytes) {
    fs::create_directories(pl.folder + "/card");
    std::ofstream(pl.folder + "/card/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// What the card holds, and the number of the body's last shot, so that the next shot gets a
// new name.
void loadCard(CameraPrivateLibrary& pl) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(pl.folder + "/card", error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        pl.card[entry.path().filename().string()] = std::vector<unsigned char>(
            std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const auto& entry : fs::directory_iterator(pl.folder + "/taken", error)) {
        int number = 0;
        if (std::sscanf(entry.path().filename().c_str(), "DSC_%d", &number) == 1)
            pl.shot = std::max(pl.shot, number);
    }
}

// The capture target as libgphoto2's PTP driver keeps it.
void loadCaptureTarget(CameraPrivateLibrary& pl) {
    char key[] = "ptp2", name[] = "capturetarget";
    char value[1024] = {};
    Radio* radio = findRadio(pl, "capturetarget");
    if (radio && gp_setting_get(key, name, value) == GP_OK)
        radio->current = std::strcmp(value, "card") == 0 ? 1 : 0;
}

void storeCaptureTarget(const Radio& radio) {
    char key[] = "ptp2", name[] = "capturetarget";
    char sdram[] = "sdram", card[] = "card";
    gp_setting_set(key, name, radio.current == 0 ? sdram : card);
}

constexpr int kFrameMarkSize = 32;

// The grey level of the mark block `block` (0 to 2) of frame number `number`.
unsigned char frameMarkLevel(int number, int block) {
    return static_cast<unsigned char>(((number >> (4 * block)) & 0xF) * 16 + 8);
}

// A JPEG of a colour field that differs with `seed`, so every picture and frame is its own.
// A `frameNumber` of 0 or more is drawn as the live-view frame mark (see the top).
std::vector<unsigned char> makeJpeg(int width, int height, int seed, int frameNumber = -1) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            row[x * 3] = static_cast<unsigned char>((x * 255 / width + seed * 37) & 0xFF);
            row[x * 3 + 1] = static_cast<unsigned char>((y * 255 / height + seed * 11) & 0xFF);
            row[x * 3 + 2] = static_cast<unsigned char>(((x ^ y) + seed * 53) & 0xFF);
            if (frameNumber >= 0 && y < kFrameMarkSize && x < 3 * kFrameMarkSize) {
                const unsigned char level = frameMarkLevel(frameNumber, x / kFrameMarkSize);
                row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = level;
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<unsigned char> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

// Stand-in raw file: a TIFF signature and deterministic bytes.
std::vector<unsigned char> makeRaw(size_t size, int seed) {
    std::vector<unsigned char> bytes(std::max<size_t>(size, 8));
    uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(seed);
    for (unsigned char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(state >> 24);
    }
    const unsigned char header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    std::memcpy(bytes.data(), header, sizeof header);
    return bytes;
}

int ioError(Camera* camera) {
    return unplugged(*camera->pl) ? GP_ERROR_IO_USB_FIND : GP_OK;
}

CameraWidget* makeWidget(CameraPrivateLibrary& pl, const std::string& name) {
    CameraWidget* widget = nullptr;
    if (Radio* radio = findRadio(pl, name)) {
        gp_widget_new(GP_WIDGET_RADIO, translated(radio->label), &widget);
        for (const std::string& choice : radio->choices)
            gp_widget_add_choice(widget, shownChoice(*radio, choice).c_str());
        gp_widget_set_value(widget, shownChoice(*radio, radio->choices[radio->current]).c_str());
    } else if (name == "viewfinder") {
        gp_widget_new(GP_WIDGET_TOGGLE, translated("Viewfinder"), &widget);
        int on = pl.viewfinder ? 1 : 0;
        gp_widget_set_value(widget, &on);
    } else if (name == "batterylevel" || name == "lensname") {
        gp_widget_new(GP_WIDGET_TEXT,
                      translated(name == "batterylevel" ? "Battery Level" : "Lens Name"), &widget);
        gp_widget_set_value(widget,
                            name == "batterylevel" ? "87%" : "AF-S Nikkor 24-120mm f/4G ED VR");
        gp_widget_set_readonly(widget, 1);
    } else if (name == "serialnumber") {
        gp_widget_new(GP_WIDGET_TEXT, "Serial Number", &widget);
        gp_widget_set_value(widget,
                            std::to_string(configValue(pl.folder, "serial", 3012345)).c_str());
        gp_widget_set_readonly(widget, 1);
    } else if (name == "focallength") {
        gp_widget_new(GP_WIDGET_RANGE, translated("Focal Length"), &widget);
        gp_widget_set_range(widget, 24.0f, 120.0f, 1.0f);
        float value = 50.0f;
        gp_widget_set_value(widget, &value);
        gp_widget_set_readonly(widget, 1);
    } else {
        return nullptr;
    }
    gp_widget_set_name(widget, name.c_str());
    return widget;
}

const char* const kWidgetNames[] = {"shutterspeed2",        "f-number",          "iso",
                                    "whitebalance",         "imagequality",      "imagesize",
                                    "exposurecompensation", "exposuremetermode", "focusmode",
                                    "capturetarget",        "longexpnr",         "viewfinder",
                                    "batterylevel",         "lensname",          "focallength",
                                    "serialnumber"};

int getSingleConfig(Camera* camera, const char* name, CameraWidget** widget, GPContext*) {
    if (int error = ioError(camera))
        return error;
    turnDials(*camera->pl);
    *widget = makeWidget(*camera->pl, name);
    return *widget ? GP_OK : GP_ERROR_BAD_PARAMETERS;
}

int getConfig(Camera* camera, CameraWidget** window, GPContext*) {
    if (int error = ioError(camera))
        return error;
    turnDials(*camera->pl);
    gp_widget_new(GP_WIDGET_WINDOW, translated("Camera and Driver Configuration"), window);
    gp_widget_set_name(*window, "main");
    for (const char* name : kWidgetNames)
        gp_widget_append(*window, makeWidget(*camera->pl, name));
    return GP_OK;
}

int setOne(CameraPrivateLibrary& pl, const char* name, CameraWidget* widget) {
    if (Radio* radio = findRadio(pl, name)) {
        const char* value = nullptr;
        if (gp_widget_get_value(widget, &value) != GP_OK || !value)
            return GP_ERROR_BAD_PARAMETERS;
        const auto it = std::find_if(
            radio->choices.begin(), radio->choices.end(),
            [&](const std::string& choice) { return shownChoice(*radio, choice) == value; });
        if (it == radio->choices.end())
            return GP_ERROR_BAD_PARAMETERS;
        radio->current = static_cast<size_t>(it - radio->choices.begin());
        pl.events.push_back({GP_EVENT_UNKNOWN, "PTP Property d100 changed"});
        if (std::strcmp(name, "capturetarget") == 0)
            storeCaptureTarget(*radio);
        writeSettings(pl);
        return GP_OK;
    }
    if (std::strcmp(name, "viewfinder") == 0) {
        int on = 0;
        if (gp_widget_get_value(widget, &on) != GP_OK)
            return GP_ERROR_BAD_PARAMETERS;
        pl.viewfinder = on != 0;
        writeSettings(pl);
        return GP_OK;
    }
    return GP_ERROR_NOT_SUPPORTED; // read-only or unknown
}

int setSingleConfig(Camera* camera, const char* name, CameraWidget* widget, GPContext*) {
    if (int error = ioError(camera))
        return error;
    return setOne(*camera->pl, name, widget);
}

int setConfig(Camera* camera, CameraWidget* window, GPContext*) {
    if (int error = ioError(camera))
        return error;
    for (const char* name : kWidgetNames) {
        CameraWidget* child = nullptr;
        if (gp_widget_get_child_by_name(window, name, &child) == GP_OK && gp_widget_changed(child))
            if (int result = setOne(*camera->pl, name, child); result != GP_OK)
                return result;
    }
    return GP_OK;
}

// How long the release at the current shutter speed exposes, in this camera's time.
std::chrono::milliseconds exposureTime(CameraPrivateLibrary& pl) {
    const Radio& shutter = *findRadio(pl, "shutterspeed2");
    const std::string& speed = shutter.choices[shutter.current];
    if (speed == "Bulb" || speed == "Time")
        return std::chrono::milliseconds(configValue(pl.folder, "bulb", 0));
    double seconds = 0;
    if (const auto slash = speed.find('/'); slash != std::string::npos)
        seconds =
            std::strtod(speed.c_str(), nullptr) / std::strtod(speed.c_str() + slash + 1, nullptr);
    else
        seconds = std::strtod(speed.c_str(), nullptr);
    const Radio& nr = *findRadio(pl, "longexpnr");
    if (nr.choices[nr.current] == "On")
        seconds *= 2;
    return std::chrono::milliseconds(
        static_cast<long>(seconds * static_cast<double>(configValue(pl.folder, "exposure", 0))));
}

bool exposing(CameraPrivateLibrary& pl) {
    if (pl.exposing.empty())
        return false;
    if (std::chrono::steady_clock::now() < pl.exposureEnds)
        return true;
    pl.events.insert(pl.events.end(), pl.exposing.begin(), pl.exposing.end());
    pl.exposing.clear();
    return false;
}

int triggerCapture(Camera* camera, GPContext* context) {
    CameraPrivateLibrary& pl = *camera->pl;
    if (int error = ioError(camera))
        return error;
    if (exposing(pl))
        return GP_ERROR_CAMERA_BUSY;
    if (takeFault(pl.folder, "busy"))
        return GP_ERROR_CAMERA_BUSY;
    if (takeFault(pl.folder, "io"))
        return GP_ERROR_IO;
    // Refusals as the driver words a PTP response: its text, translated.
    if (takeFault(pl.folder, "refusefull")) {
        gp_context_error(context, "%s", translated("PTP Store Full"));
        return GP_ERROR;
    }
    if (takeFault(pl.folder, "refusefocus")) {
        gp_context_error(context, "%s", translated("Out of Focus"));
        return GP_ERROR;
    }
    const Radio& target = *findRadio(pl, "capturetarget");
    const bool toCard = target.current == 1;
    if (toCard && !hasCard(pl)) {
        gp_context_error(context, "PTP Store Not Available");
        return GP_ERROR;
    }
    if (takeFault(pl.folder, "full")) {
        pl.events.push_back({GP_EVENT_UNKNOWN, "PTP Property d1a3 changed"});
        pl.events.push_back({GP_EVENT_UNKNOWN, "PTP Event 400a, Param1 00010001"});
        return GP_OK;
    }
    ++pl.shot;
    long height = 480;
    const long width = configValue(pl.folder, "jpeg", 640, &height);
    const std::string quality =
        findRadio(pl, "imagequality")->choices[findRadio(pl, "imagequality")->current];
    const bool raw = quality.rfind("NEF", 0) == 0;
    const bool jpeg = quality != "NEF (Raw)";
    char stem[32];
    std::snprintf(stem, sizeof stem, "DSC_%04d", pl.shot);
    std::vector<std::pair<std::string, std::vector<unsigned char>>> made;
    if (jpeg)
        made.emplace_back(std::string(stem) + ".JPG",
                          makeJpeg(static_cast<int>(width), static_cast<int>(height), pl.shot));
    if (raw)
        made.emplace_back(
            std::string(stem) + ".NEF",
            makeRaw(static_cast<size_t>(configValue(pl.folder, "raw", 1500000)), pl.shot));
    fs::create_directories(pl.folder + "/taken");
    {
        const Radio& shutter = *findRadio(pl, "shutterspeed2");
        std::ofstream(pl.folder + "/shots", std::ios::app)
            << stem << ' ' << shutter.choices[shutter.current] << '\n';
    }
    // What the release tells comes once the exposure has ended.
    const size_t before = pl.events.size();
    pl.events.push_back({GP_EVENT_UNKNOWN, "PTP Property d1a3 changed"});
    for (auto& [name, bytes] : made) {
        std::ofstream(pl.folder + "/taken/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        if (toCard) {
            keepOnCard(pl, name, bytes);
            pl.card[name] = std::move(bytes);
            gp_filesystem_append(camera->fs, kCardFolder, name.c_str(), nullptr);
            pl.events.push_back({GP_EVENT_FILE_ADDED, name, kCardFolder});
        } else {
            std::string extension = name.substr(name.rfind('.'));
            for (char& c : extension)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            char capt[32];
            std::snprintf(capt, sizeof capt, "capt%04d", pl.sdramCount++);
            const std::string inMemory = capt + extension;
            pl.sdram[inMemory] = std::move(bytes);
            gp_filesystem_append(camera->fs, "/", inMemory.c_str(), nullptr);
            pl.events.push_back({GP_EVENT_FILE_ADDED, inMemory, "/"});
        }
        pl.events.push_back({GP_EVENT_UNKNOWN, "PTP Property 5001 changed"});
    }
    pl.events.push_back({GP_EVENT_CAPTURE_COMPLETE, {}});
    if (const auto time = exposureTime(pl); time.count() > 0) {
        pl.exposing.assign(pl.events.begin() + static_cast<std::ptrdiff_t>(before),
                           pl.events.end());
        pl.events.erase(pl.events.begin() + static_cast<std::ptrdiff_t>(before), pl.events.end());
        pl.exposureEnds = std::chrono::steady_clock::now() + time;
    }
    holdIfAsked(pl, "holdrelease");
    return GP_OK;
}

int waitForEvent(Camera* camera, int timeout, CameraEventType* type, void** data, GPContext*) {
    CameraPrivateLibrary& pl = *camera->pl;
    *data = nullptr;
    if (int error = ioError(camera))
        return error;
    exposing(pl);
    turnDials(pl);
    if (pl.events.empty()) {
        usleep(static_cast<useconds_t>(std::min(timeout, 2)) * 1000);
        *type = GP_EVENT_TIMEOUT;
        return GP_OK;
    }
    const Event event = pl.events.front();
    pl.events.pop_front();
    *type = event.type;
    if (event.type == GP_EVENT_FILE_ADDED) {
        auto* path = static_cast<CameraFilePath*>(std::calloc(1, sizeof(CameraFilePath)));
        std::snprintf(path->folder, sizeof path->folder, "%s", event.folder.c_str());
        std::snprintf(path->name, sizeof path->name, "%s", event.text.c_str());
        *data = path;
    } else if (event.type == GP_EVENT_UNKNOWN) {
        *data = strdup(event.text.c_str());
    }
    return GP_OK;
}

int capturePreview(Camera* camera, CameraFile* file, GPContext*) {
    CameraPrivateLibrary& pl = *camera->pl;
    if (int error = ioError(camera))
        return error;
    std::ofstream(pl.folder + "/previews", std::ios::trunc) << ++pl.previews << '\n';
    if (!pl.viewfinder || fs::exists(pl.folder + "/nopreview"))
        return GP_ERROR_CAMERA_ERROR;
    ++pl.frame;
    const std::vector<unsigned char> frame = makeJpeg(320, 212, pl.frame, pl.frame);
    gp_file_set_mime_type(file, GP_MIME_JPEG);
    return gp_file_append(file, reinterpret_cast<const char*>(frame.data()),
                          static_cast<unsigned long>(frame.size()));
}

int fileList(CameraFilesystem*, const char* folder, CameraList* list, void* data, GPContext*) {
    auto* camera = static_cast<Camera*>(data);
    if (int error = ioError(camera))
        return error;
    // Never a file in "/", as libgphoto2's PTP driver lists none there.
    if (folderPath(folder) == kCardFolder && hasCard(*camera->pl))
        for (const auto& entry : camera->pl->card)
            gp_list_append(list, entry.first.c_str(), nullptr);
    return GP_OK;
}

int folderList(CameraFilesystem*, const char* folder, CameraList* list, void* data, GPContext*) {
    auto* camera = static_cast<Camera*>(data);
    if (int error = ioError(camera))
        return error;
    if (!hasCard(*camera->pl))
        return GP_OK;
    const std::string path = folderPath(folder);
    if (path == "/")
        gp_list_append(list, kStore, nullptr);
    else if (path == std::string("/") + kStore)
        gp_list_append(list, "DCIM", nullptr);
    else if (path == std::string("/") + kStore + "/DCIM")
        gp_list_append(list, "100NCD750", nullptr);
    return GP_OK;
}

int getInfo(CameraFilesystem*, const char* folder, const char* name, CameraFileInfo* info,
            void* data, GPContext*) {
    auto* camera = static_cast<Camera*>(data);
    if (int error = ioError(camera))
        return error;
    auto* files = filesIn(*camera->pl, folder);
    const auto it = files ? files->find(name) : decltype(files->end()){};
    if (!files || it == files->end())
        return GP_ERROR_FILE_NOT_FOUND;
    std::memset(info, 0, sizeof *info);
    info->file.fields = static_cast<CameraFileInfoFields>(GP_FILE_INFO_SIZE | GP_FILE_INFO_TYPE);
    info->file.size = it->second.size();
    std::snprintf(info->file.type, sizeof info->file.type, "%s",
                  std::string(name).find(".NEF") != std::string::npos ? "image/x-nikon-nef"
                                                                      : GP_MIME_JPEG);
    return GP_OK;
}

int getFile(CameraFilesystem*, const char* folder, const char* name, CameraFileType type,
            CameraFile* file, void* data, GPContext* context) {
    auto* camera = static_cast<Camera*>(data);
    CameraPrivateLibrary& pl = *camera->pl;
    if (int error = ioError(camera))
        return error;
    if (type != GP_FILE_TYPE_NORMAL)
        return GP_ERROR_NOT_SUPPORTED;
    auto* files = filesIn(pl, folder);
    const auto it = files ? files->find(name) : decltype(files->end()){};
    if (!files || it == files->end())
        return GP_ERROR_FILE_NOT_FOUND;
    const std::vector<unsigned char>& bytes = it->second;
    const int removeAfter = takeFault(pl.folder, "remove");
    const int holdAfter = takeFault(pl.folder, "holdchunk");
    const int missing = takeFault(pl.folder, "short");
    const size_t chunk = static_cast<size_t>(std::max(1L, configValue(pl.folder, "chunk", 262144)));
    const auto chunkDelay = std::chrono::milliseconds(configValue(pl.folder, "chunkdelay", 0));
    std::ofstream(pl.folder + "/sending", std::ios::trunc) << name << '\n';
    const size_t end = bytes.size() - std::min(bytes.size(), static_cast<size_t>(missing));
    const unsigned id =
        gp_context_progress_start(context, static_cast<float>(bytes.size()), "Downloading");
    int chunks = 0;
    for (size_t offset = 0; offset < end; offset += chunk) {
        if (holdAfter > 0 && chunks == holdAfter)
            hold(pl, "holdchunk");
        if (removeAfter > 0 && chunks == removeAfter) {
            std::ofstream(pl.folder + "/unplugged");
            gp_context_progress_stop(context, id);
            return GP_ERROR_IO_USB_FIND;
        }
        if (gp_context_cancel(context) == GP_CONTEXT_FEEDBACK_CANCEL) {
            gp_context_progress_stop(context, id);
            return GP_ERROR_CANCEL;
        }
        if (chunkDelay.count() > 0)
            usleep(static_cast<useconds_t>(chunkDelay.count() * 1000));
        const size_t length = std::min(chunk, end - offset);
        if (int result = gp_file_append(file, reinterpret_cast<const char*>(bytes.data() + offset),
                                        static_cast<unsigned long>(length));
            result != GP_OK) {
            gp_context_progress_stop(context, id);
            return result;
        }
        ++chunks;
        gp_context_progress_update(context, id, static_cast<float>(offset + length));
    }
    gp_context_progress_stop(context, id);
    holdIfAsked(pl, "holddownloaded");
    return GP_OK;
}

int deleteFile(CameraFilesystem*, const char* folder, const char* name, void* data, GPContext*) {
    auto* camera = static_cast<Camera*>(data);
    if (int error = ioError(camera))
        return error;
    holdIfAsked(*camera->pl, "holddelete");
    auto* files = filesIn(*camera->pl, folder);
    if (!files || !files->erase(name))
        return GP_ERROR_FILE_NOT_FOUND;
    std::error_code ignored;
    if (files == &camera->pl->card)
        fs::remove(camera->pl->folder + "/card/" + name, ignored);
    holdIfAsked(*camera->pl, "holddeleted");
    return GP_OK;
}

int cameraExit(Camera* camera, GPContext*) {
    delete camera->pl;
    camera->pl = nullptr;
    return GP_OK;
}

CameraFilesystemFuncs filesystemFuncs() {
    CameraFilesystemFuncs funcs{};
    funcs.file_list_func = fileList;
    funcs.folder_list_func = folderList;
    funcs.get_info_func = getInfo;
    funcs.get_file_func = getFile;
    funcs.del_file_func = deleteFile;
    return funcs;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int camera_id(CameraText* id) {
    std::snprintf(id->text, sizeof id->text, "glimmerbox-testcam");
    return GP_OK;
}

__attribute__((visibility("default"))) int camera_abilities(CameraAbilitiesList* list) {
    CameraAbilities a{};
    std::snprintf(a.model, sizeof a.model, "%s", kModel);
    a.status = GP_DRIVER_STATUS_TESTING;
    a.port = GP_PORT_DISK;
    a.operations =
        static_cast<CameraOperation>(GP_OPERATION_CAPTURE_IMAGE | GP_OPERATION_CAPTURE_PREVIEW |
                                     GP_OPERATION_CONFIG | GP_OPERATION_TRIGGER_CAPTURE);
    a.file_operations = static_cast<CameraFileOperation>(GP_FILE_OPERATION_DELETE);
    a.folder_operations = GP_FOLDER_OPERATION_NONE;
    a.device_type = GP_DEVICE_STILL_CAMERA;
    return gp_abilities_list_append(list, a);
}

__attribute__((visibility("default"))) int camera_init(Camera* camera, GPContext*) {
    GPPortInfo info;
    char* path = nullptr;
    if (gp_port_get_info(camera->port, &info) != GP_OK ||
        gp_port_info_get_path(info, &path) != GP_OK || !path || std::strncmp(path, "disk:", 5) != 0)
        return GP_ERROR_UNKNOWN_PORT;
    auto pl = new (std::nothrow) CameraPrivateLibrary;
    if (!pl)
        return GP_ERROR_NO_MEMORY;
    pl->folder = path + 5;
    if (!fs::is_directory(pl->folder) || fs::exists(pl->folder + "/unplugged")) {
        delete pl;
        return GP_ERROR_IO_USB_FIND;
    }
    if (takeFault(pl->folder, "claim")) {
        delete pl;
        return GP_ERROR_IO_USB_CLAIM;
    }
    initialRadios(*pl);
    if (configValue(pl->folder, "noisereduction", 0))
        findRadio(*pl, "longexpnr")->current = 1;
    applyChoices(*pl);
    loadCaptureTarget(*pl);
    loadCard(*pl);
    writeSettings(*pl);
    camera->pl = pl;
    camera->functions->exit = cameraExit;
    camera->functions->get_config = getConfig;
    camera->functions->set_config = setConfig;
    camera->functions->get_single_config = getSingleConfig;
    camera->functions->set_single_config = setSingleConfig;
    camera->functions->trigger_capture = triggerCapture;
    camera->functions->wait_for_event = waitForEvent;
    camera->functions->capture_preview = capturePreview;
    static CameraFilesystemFuncs funcs = filesystemFuncs();
    return gp_filesystem_set_funcs(camera->fs, &funcs, camera);
}

} // extern "C"
