#pragma once
// Fidelity brackets: procedural HDR scenes with a known radiance map, seen
// through a known camera (response curve, sensor noise, 8-bit values) at a
// known bracket of exposures, optionally shifted as by a hand-held camera;
// merged in memory by the builder and scored against the known radiance.

#include "HDRBuilder.h"

#include <string>
#include <vector>

namespace lumenforge::fidelity {

enum class SceneKind {
    Outdoor,     // sky gradient with clouds, a sun 10^4 above the sky, textured
                 // foreground, deep shadow
    Interior,    // dim textured room, a window onto a bright garden, a lamp
    Night,       // dark street, pools of lamplight, lamps, a lit shop window
    DarkRoom,    // a dark room with a doorway onto a sunlit courtyard: most of
                 // the darkest exposure records under 10
    Forest,      // foliage under a blue sky seen through the canopy: most pixels
                 // green with little red and blue, the sky far brighter in blue
    NightLights, // a night street under sodium lamps, a blue neon sign and red
                 // tail lights: most pixels in the low codes of every channel
};

enum class CameraKind {
    Srgb,          // the sRGB transfer curve
    Filmic,        // gamma 2.2 with an S-shaped contrast curve
    ChannelGammas, // gamma 1.9, 2.2 and 2.5 for R, G and B
};

// Linear RGB radiance with a margin on every side, so that shifted frames
// still show scene content at their edges.
struct Scene {
    int width = 0;
    int height = 0;
    int margin = 0;
    std::vector<float> rgb; // (width + 2 margin) x (height + 2 margin) x 3
    // Radiance that the darkest exposure of a bracket maps to 0.9 of
    // saturation: the scene's brightest part other than light sources.
    double top = 0;

    // Radiance at (x, y) of the unshifted frame; x and y may lie up to
    // `margin` outside it (and are clamped beyond).
    float at(int x, int y, int channel) const;
};

Scene makeScene(SceneKind kind, int width, int height, int margin = 32);

// Relative sensor signal (1 saturates) to the camera's value in 0..1, per
// channel.
double cameraCurve(CameraKind camera, int channel, double signal);

struct BracketSpec {
    int exposures = 5;
    double stops = 2;      // between neighbouring exposures
    bool handHeld = false; // every frame a few pixels off the previous one
    // Hand-held only: added to the brightest (longest) frame's shift, as when
    // the camera moved most before the first release.
    int brightestDx = 0;
    int brightestDy = 0;
};

// The frames' true shifts: frame k (longest first) pixel (x + shift, y + shift)
// shows what the unshifted frame's pixel (x, y) shows.
std::vector<std::pair<int, int>> frameShifts(const BracketSpec& spec);

// Adds the bracket's frames to builder, longest first, as the driver opens
// files (resetSolution with every step before each), with StoNits, exposure
// time and aperture in their records.
void addBracket(HDRBuilder& builder, const Scene& scene, CameraKind camera,
                const BracketSpec& spec);

// Outcome of one merge and its score. The score is the |log2| error of the
// merged luminance against the scene's, after one global scale, over the
// pixels that some frame records without clipping and above its noise floor.
struct Fidelity {
    bool merged = false; // what the tool's exit status would say
    std::string reason;  // the failure reported when not merged
    double median = 0;   // median |log2 error|
    double p95 = 0;      // 95th percentile
    // Median over the same pixels of the larger |log2 error| of R/G and B/G:
    // a colour cast, which the luminance error hardly shows.
    double chroma = 0;
    // Per channel (R, G, B), the median |log2 error| of the channel against
    // the scene's after the same global scale: a channel that sits low by its
    // own amount shows here even where luminance hides it.
    double channel[3] = {};
    int offsets[kMaxExposures][2] = {}; // solved offsets, longest frame first
    ResponseSolution solution;          // corrections by sorted position
};

// Where the merge placed each frame against its known shift, in pixels (the
// larger of the two directions). Placements are compared with the one that
// most frames share, which is what the merge is aligned to; `atZero` is the
// error the frame would have at offset 0, the bracket's average place.
struct Placement {
    int error[kMaxExposures] = {};
    int atZero[kMaxExposures] = {};
};
Placement framePlacement(const Fidelity& fidelity, const BracketSpec& spec);

// Exposes scene into a bracket, merges it with the builder's default steps
// (response, exposures, alignment) and scores the result. The standard
// generator is seeded with 1 first, as at the start of a run.
Fidelity mergeAndScore(const Scene& scene, CameraKind camera, const BracketSpec& spec);

} // namespace lumenforge::fidelity
