#pragma once
// The option bits that a caller passes with each merge request; the compositor
// builds the tool's argument list from them. Bits not named here are ignored.

namespace tonalith {

using HDRIBracketingOptions = unsigned int;

// The tool aligns the images; when clear, "-a" is passed.
inline constexpr HDRIBracketingOptions HDRIBracketingAlignImages = 0x01;
// The tool adjusts the exposures; when clear, "-e" is passed.
inline constexpr HDRIBracketingOptions HDRIBracketingAdjustExposures = 0x02;
// "-f" is passed.
inline constexpr HDRIBracketingOptions HDRIBracketingRemoveLensFlare = 0x04;
// TIFF destination: "-q" "100".
inline constexpr HDRIBracketingOptions HDRIBracketingTIFFQualityHigh = 0x08;
// TIFF destination without HDRIBracketingTIFFQualityHigh: "-q" "50" (neither
// bit: "-q" "75").
inline constexpr HDRIBracketingOptions HDRIBracketingTIFFQualityLow = 0x10;
// "hdr" destination: "-q" "100"; without it no quality is passed for "hdr".
inline constexpr HDRIBracketingOptions HDRIBracketingRadianceQualityHigh = 0x20;
// The result's extension is to be hidden. Linux file managers keep no such
// per-file attribute, so the bit is accepted and has no effect here.
inline constexpr HDRIBracketingOptions HDRIBracketingHideExtension = 0x40;
// JPEG and TIFF inputs are moved instead of copied, and the source files of
// converted inputs are deleted once converted.
inline constexpr HDRIBracketingOptions HDRIBracketingDeleteOriginalFiles = 0x80;

} // namespace tonalith
