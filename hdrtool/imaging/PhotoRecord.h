#pragma once
// The image cache's record of named fields for one opened image. It is filled
// from the image's header when the image is opened and turned back into a
// header on request; only fields with content get their presence bit then.

#include "ImageHeader.h"

#include <array>
#include <string>
#include <variant>

namespace lumenforge {

class PhotoRecord {
public:
    enum Field : int {
        kFile = 0,  // base name of the opened path
        kCapDate = 6,
        kOwner = 9,
        kHistory = 10,
        kSource = 16,
        kMake = 17,
        kModel = 18,
        kVersion = 19,
        kQuality = 20,
        kCrop = 21,
        kXDensity = 28,
        kXAngle = 30,
        kView = 32,
        kStoNits = 33,
        kExpTime = 34,
        kAperture = 35,
        kASA = 36,
        kFlash = 37,
        kWhiteBal = 38,
        kFocus = 39,
        // Header fields kept so that a record round-trips its header whole.
        kUtcOffset = 40,
        kLongitude = 41,
        kLatitude = 42,
        kInfo = 43,
        kFieldCount = 44,
    };

    // The index of a named field ("StoNits"), -1 when there is none.
    static int fieldIndex(const char* name);
    // The name of a field, null for an unused index.
    static const char* fieldName(int index);

    // A record of the header's present fields, with "File" taken from the
    // text after the last '/' of path.
    static PhotoRecord fromHeader(const ImageHeader& header, const std::string& path);
    ImageHeader toHeader() const;

    bool has(int field) const;
    void clear(int field);
    void setText(int field, const std::string& text);
    void setNumber(int field, double value);
    void setCrop(const std::array<int, 4>& crop);

    // Empty, 0 or zeros when the field is absent or of another kind.
    std::string text(int field) const;
    double number(int field) const;
    std::array<int, 4> crop() const;

private:
    using Value = std::variant<std::monostate, std::string, double, std::array<int, 4>>;
    std::array<Value, kFieldCount> m_fields;
};

}  // namespace lumenforge
