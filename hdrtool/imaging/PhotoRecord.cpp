/*
 * Converts between the image header's flagged fields and a PhotoRecord, a fixed array of variant
 * values indexed by field number. Tables pair each field number with its spelling, and for numeric
 * and text members with the presence bit and the member's location. fromHeader and toHeader walk
 * the same tables in opposite directions. A field counts as present when it holds a number, a crop
 * or a non-empty string, and the index-taking setters and getters ignore indexes out of range.
 */
#include "PhotoRecord.h"

#include <cstddef>
#include <cstring>

namespace lumenforge {

namespace {

struct FieldName {
    int index;
    const char* name;
};

// Spellings by field index; the UTC offset's spelling differs in case from its constant's name.
constexpr FieldName kNames[] = {
    {PhotoRecord::kFile, "File"},         {PhotoRecord::kCapDate, "CapDate"},
    {PhotoRecord::kOwner, "Owner"},       {PhotoRecord::kHistory, "History"},
    {PhotoRecord::kSource, "Source"},     {PhotoRecord::kMake, "Make"},
    {PhotoRecord::kModel, "Model"},       {PhotoRecord::kVersion, "Version"},
    {PhotoRecord::kQuality, "Quality"},   {PhotoRecord::kCrop, "Crop"},
    {PhotoRecord::kXDensity, "XDensity"}, {PhotoRecord::kXAngle, "XAngle"},
    {PhotoRecord::kView, "View"},         {PhotoRecord::kStoNits, "StoNits"},
    {PhotoRecord::kExpTime, "ExpTime"},   {PhotoRecord::kAperture, "Aperture"},
    {PhotoRecord::kASA, "ASA"},           {PhotoRecord::kFlash, "Flash"},
    {PhotoRecord::kWhiteBal, "WhiteBal"}, {PhotoRecord::kFocus, "Focus"},
    {PhotoRecord::kUtcOffset, "UTCOffset"}, {PhotoRecord::kLongitude, "Longitude"},
    {PhotoRecord::kLatitude, "Latitude"}, {PhotoRecord::kInfo, "Info"},
};

// Numeric header fields: record index, presence bit, member.
struct FloatField {
    int index;
    uint32_t bit;
    // A pointer to member, so one loop can read or write any of these floats.
    float ImageHeader::*member;
};

constexpr FloatField kFloatFields[] = {
    {PhotoRecord::kXDensity, kHdrXDensity, &ImageHeader::XDensity},
    {PhotoRecord::kXAngle, kHdrXAngle, &ImageHeader::XAngle},
    {PhotoRecord::kStoNits, kHdrStoNits, &ImageHeader::StoNits},
    {PhotoRecord::kExpTime, kHdrExpTime, &ImageHeader::ExpTime},
    {PhotoRecord::kAperture, kHdrAperture, &ImageHeader::Aperture},
    {PhotoRecord::kASA, kHdrASA, &ImageHeader::ASA},
    {PhotoRecord::kFocus, kHdrFocus, &ImageHeader::Focus},
    {PhotoRecord::kUtcOffset, kHdrUtcOffset, &ImageHeader::utcOffset},
    {PhotoRecord::kLongitude, kHdrLongitude, &ImageHeader::longitude},
    {PhotoRecord::kLatitude, kHdrLatitude, &ImageHeader::latitude},
};

struct IntField {
    int index;
    uint32_t bit;
    int ImageHeader::*member;
};

constexpr IntField kIntFields[] = {
    {PhotoRecord::kFlash, kHdrFlash, &ImageHeader::Flash},
    {PhotoRecord::kWhiteBal, kHdrWhiteBal, &ImageHeader::WhiteBal},
    {PhotoRecord::kQuality, kHdrQuality, &ImageHeader::Quality},
};

// Text fields that have a presence bit of their own.
struct TextField {
    int index;
    uint32_t bit;
    // The char array's byte offset in ImageHeader and its full size, which storage and copyText
    // use to reach and bound it.
    size_t offset;
    size_t size;

    char* storage(ImageHeader& h) const { return reinterpret_cast<char*>(&h) + offset; }
    const char* storage(const ImageHeader& h) const {
        return reinterpret_cast<const char*>(&h) + offset;
    }
};

#define LF_TEXT_FIELD(index, bit, member)                                                      \
    TextField { index, bit, offsetof(ImageHeader, member), sizeof(ImageHeader::member) }

constexpr TextField kTextFields[] = {
    LF_TEXT_FIELD(PhotoRecord::kCapDate, kHdrCapDate, CapDate),
    LF_TEXT_FIELD(PhotoRecord::kOwner, kHdrOwner, Owner),
    LF_TEXT_FIELD(PhotoRecord::kHistory, kHdrHistory, History),
    LF_TEXT_FIELD(PhotoRecord::kView, kHdrView, View),
    LF_TEXT_FIELD(PhotoRecord::kInfo, kHdrInfo, info),
};

#undef LF_TEXT_FIELD

// Copies at most size - 1 characters and always adds a terminator, so a 10-character text in an
// 8-byte field keeps 7.
void copyText(char* field, size_t size, const std::string& text) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

// Linear search by exact spelling; an unknown name gives -1.
int PhotoRecord::fieldIndex(const char* name) {
    for (const auto& f : kNames) {
        if (std::strcmp(f.name, name) == 0)
            return f.index;
    }
    return -1;
}

const char* PhotoRecord::fieldName(int index) {
    for (const auto& f : kNames) {
        if (f.index == index)
            return f.name;
    }
    return nullptr;
}

PhotoRecord PhotoRecord::fromHeader(const ImageHeader& header, const std::string& path) {
    PhotoRecord r;
    const size_t slash = path.rfind('/');
    // Only the base name after the last slash is kept.
    r.setText(kFile, slash == std::string::npos ? path : path.substr(slash + 1));

    // Source, make, model and version are copied only as a group, under the source bit.
    if (header.has(kHdrSource)) {
        r.setNumber(kSource, header.Source);
        r.setText(kMake, header.Make);
        r.setText(kModel, header.Model);
        r.setText(kVersion, header.Version);
    }
    for (const auto& f : kTextFields) {
        if (header.has(f.bit))
            r.setText(f.index, std::string(f.storage(header), strnlen(f.storage(header), f.size)));
    }
    for (const auto& f : kFloatFields) {
        if (header.has(f.bit))
            r.setNumber(f.index, header.*f.member);
    }
    for (const auto& f : kIntFields) {
        if (header.has(f.bit))
            r.setNumber(f.index, header.*f.member);
    }
    if (header.has(kHdrCrop))
        r.setCrop({header.Crop[0], header.Crop[1], header.Crop[2], header.Crop[3]});
    return r;
}

ImageHeader PhotoRecord::toHeader() const {
    ImageHeader h;
    // The source group is written only when make or model is non-empty. A Source number alone does
    // not set it, and with make or model but no Source the number defaults to 3.
    if (has(kMake) || has(kModel)) {
        h.flags |= kHdrSource;
        h.Source = has(kSource) ? static_cast<int>(number(kSource)) : 3;
        copyText(h.Make, sizeof h.Make, text(kMake));
        copyText(h.Model, sizeof h.Model, text(kModel));
        copyText(h.Version, sizeof h.Version, text(kVersion));
    }
    for (const auto& f : kTextFields) {
        if (has(f.index)) {
            h.flags |= f.bit;
            copyText(f.storage(h), f.size, text(f.index));
        }
    }
    for (const auto& f : kFloatFields) {
        if (has(f.index)) {
            h.flags |= f.bit;
            // Narrowed from the double kept in the record.
            h.*f.member = static_cast<float>(number(f.index));
        }
    }
    for (const auto& f : kIntFields) {
        if (has(f.index)) {
            h.flags |= f.bit;
            h.*f.member = static_cast<int>(number(f.index));
        }
    }
    if (has(kCrop)) {
        h.flags |= kHdrCrop;
        const auto c = crop();
        for (int i = 0; i < 4; ++i)
            h.Crop[i] = c[i];
    }
    return h;
}

// An empty string counts as absent, so a text set to "" gets no presence bit in toHeader.
bool PhotoRecord::has(int field) const {
    if (field < 0 || field >= kFieldCount)
        return false;
    const Value& v = m_fields[field];
    if (const auto* s = std::get_if<std::string>(&v))
        return !s->empty();
    return !std::holds_alternative<std::monostate>(v);
}

void PhotoRecord::clear(int field) {
    if (field >= 0 && field < kFieldCount)
        m_fields[field] = std::monostate{};
}

void PhotoRecord::setText(int field, const std::string& text) {
    if (field >= 0 && field < kFieldCount)
        m_fields[field] = text;
}

void PhotoRecord::setNumber(int field, double value) {
    if (field >= 0 && field < kFieldCount)
        m_fields[field] = value;
}

// kCrop is a fixed index, so no range check is made.
void PhotoRecord::setCrop(const std::array<int, 4>& crop) { m_fields[kCrop] = crop; }

std::string PhotoRecord::text(int field) const {
    if (field < 0 || field >= kFieldCount)
        return {};
    const auto* s = std::get_if<std::string>(&m_fields[field]);
    // A field holding another type reads as an empty string.
    return s ? *s : std::string();
}

double PhotoRecord::number(int field) const {
    if (field < 0 || field >= kFieldCount)
        return 0;
    const auto* d = std::get_if<double>(&m_fields[field]);
    // A field holding another type reads as 0.
    return d ? *d : 0;
}

std::array<int, 4> PhotoRecord::crop() const {
    const auto* c = std::get_if<std::array<int, 4>>(&m_fields[kCrop]);
    return c ? *c : std::array<int, 4>{};
}

}  // namespace lumenforge
