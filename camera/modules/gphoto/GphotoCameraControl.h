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

#ifdef __cplusplus
}
#endif
