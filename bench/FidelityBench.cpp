// Prints the fidelity of whole merges at a larger size than the tests use:
// procedural scenes with a known radiance map, bracketed 5 x 2 EV, 7 x 1 EV
// and 3 x 2 EV through known cameras, still and hand-held (also with the
// brightest frame moved most), merged with every step on. For each, the median
// and 95th percentile |log2 error| of luminance after one global scale, the
// median colour error, the median error of each channel (R, G, B) after the
// same scale, and the frames' placement against their known shifts (the
// largest error in pixels, and how many frames are placed more than a pixel
// off and worse than at offset 0); or the reason the merge failed. The last
// lines give the median and the worst of the cases' median errors, the worst
// channel error, and how many cases were refused or merged above 0.1. Run by
// hand from an optimised build without sanitizers:
//   FidelityBench [width height]

#include "FidelityBracket.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace lumenforge::fidelity;

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 960;
    const int height = argc > 2 ? std::atoi(argv[2]) : 640;
    struct Named {
        const char* name;
        SceneKind kind;
    };
    const Named scenes[] = {
        {"outdoor", SceneKind::Outdoor}, {"interior", SceneKind::Interior},
        {"night", SceneKind::Night},     {"darkroom", SceneKind::DarkRoom},
        {"forest", SceneKind::Forest},   {"nightlight", SceneKind::NightLights}};
    const struct {
        const char* name;
        CameraKind kind;
    } cameraKinds[] = {{"srgb", CameraKind::Srgb},
                       {"filmic", CameraKind::Filmic},
                       {"gammas", CameraKind::ChannelGammas}};
    const struct {
        const char* name;
        BracketSpec spec;
    } brackets[] = {{"5x2", {5, 2, false}},
                    {"7x1", {7, 1, false}},
                    {"5x2 hand-held", {5, 2, true}},
                    {"7x1 hand-held", {7, 1, true}},
                    {"5x2 hh bright", {5, 2, true, -4, 5}},
                    {"3x2", {3, 2, false}},
                    {"3x2 hand-held", {3, 2, true}}};
    std::printf("%dx%d\n%-10s %-8s %-14s %8s %8s %8s %7s %7s %7s %6s %9s\n", width, height, "scene",
                "camera", "bracket", "median", "p95", "chroma", "red", "green", "blue", "place",
                "misplaced");
    std::vector<double> medians;
    const char* worstName = "";
    double worst = -1;
    double worstChannel = 0;
    int refused = 0;
    int above = 0;
    for (const auto& s : scenes) {
        const Scene scene = makeScene(s.kind, width, height);
        for (const auto& c : cameraKinds) {
            for (const auto& b : brackets) {
                const Fidelity f = mergeAndScore(scene, c.kind, b.spec);
                if (!f.merged) {
                    std::printf("%-10s %-8s %-14s failed: %s\n", s.name, c.name, b.name,
                                f.reason.c_str());
                    ++refused;
                    continue;
                }
                const Placement p = framePlacement(f, b.spec);
                int place = 0;
                int misplaced = 0;
                for (int k = 0; k < b.spec.exposures; ++k) {
                    place = std::max(place, p.error[k]);
                    misplaced += p.error[k] > 1 && p.error[k] > p.atZero[k];
                }
                std::printf("%-10s %-8s %-14s %8.4f %8.4f %8.4f %7.4f %7.4f %7.4f %6d %9d\n",
                            s.name, c.name, b.name, f.median, f.p95, f.chroma, f.channel[0],
                            f.channel[1], f.channel[2], place, misplaced);
                medians.push_back(f.median);
                worstChannel = std::max({worstChannel, f.channel[0], f.channel[1], f.channel[2]});
                above += f.median > 0.1;
                if (f.median > worst) {
                    worst = f.median;
                    worstName = s.name;
                }
            }
        }
    }
    if (!medians.empty()) {
        std::nth_element(medians.begin(), medians.begin() + medians.size() / 2, medians.end());
        std::printf("median of medians %.4f, worst median %.4f (%s), worst channel %.4f\n",
                    medians[medians.size() / 2], worst, worstName, worstChannel);
    }
    std::printf("refused %d, merged with a median above 0.1: %d\n", refused, above);
    return 0;
}
