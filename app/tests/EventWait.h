#pragma once
// How long the tests wait for an event.

// Reached only by a hang, even on a loaded machine running the sanitizer build with several
// test programs at once. A wait that checks that nothing happens passes its own short time.
inline constexpr int kEventWaitMs = 30000;
