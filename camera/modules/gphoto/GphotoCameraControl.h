/*
 * Control of the libgphoto2 camera module beyond its entry point, for tests and benchmarks.
 * The module finds USB cameras by itself; a camera on a port that libgphoto2's detection does
 * not list (such as a camera library on the `disk` port) is named here. Nothing in the
 * program calls it, and the module reads no environment variable of its own.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Looks for a camera of libgphoto2 model `model` (as its camera library lists it) on port
 * `port` (for example "disk:/tmp/camera") at each of the module's looks for a camera. Any
 * thread. */
void GphotoCamera_AddPort(const char* model, const char* port);

/* Multiplies the module's wait for a release's pictures (derived from the shutter speed) by
 * `scale` > 0, so that a test can play a long exposure in a fraction of its time on a test
 * camera whose clock runs as fast. 1 by default. Any thread. */
void GphotoCamera_SetTimeScale(double scale);

#ifdef __cplusplus
}
#endif
