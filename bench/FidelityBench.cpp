// Prints the fidelity of whole merges at a larger size than the tests use:
// procedural scenes with a known radiance map, bracketed 5 x 2 EV and 7 x 1 EV
// through known cameras, still and hand-held, merged with every step on. For
// each, the median and 95th percentile |log2 error| of luminance after one
// global scale, or the reason the merge failed. Run by hand from an optimised
// build without sanitizers:
//   FidelityBench [width height]

#include "FidelityBracket.h"

#include <cstdio>
#include <cstdlib>

using namespace lumenforge::fidelity;

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 960;
    const int height = argc > 2 ? std::atoi(argv[2]) : 640;
    struct Named {
        const char* name;
        SceneKind kind;
    };
    const Named scenes[] = {{"outdoor", SceneKind::Outdoor},
                            {"interior", SceneKind::Interior},
                            {"night", SceneKind::Night}};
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
                    {"7x1 hand-held", {7, 1, true}}};
    std::printf("%dx%d\n%-10s %-8s %-14s %8s %8s\n", width, height, "scene", "camera", "bracket",
                "median", "p95");
    for (const auto& s : scenes) {
        const Scene scene = makeScene(s.kind, width, height);
        for (const auto& c : cameraKinds) {
            for (const auto& b : brackets) {
                const Fidelity f = mergeAndScore(scene, c.kind, b.spec);
                if (f.merged)
                    std::printf("%-10s %-8s %-14s %8.4f %8.4f\n", s.name, c.name, b.name, f.median,
                                f.p95);
                else
                    std::printf("%-10s %-8s %-14s failed: %s\n", s.name, c.name, b.name,
                                f.reason.c_str());
            }
        }
    }
    return 0;
}
