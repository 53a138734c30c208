/*
 * Control of the simulated camera module, for tests and for running the program without a
 * camera. Every module library ("<name>.bundle", built from the same sources once per module
 * name) has its own state and exports these functions next to MAIDEntryPoint; a test
 * resolves them with dlsym on the library it loaded.
 *
 * Requests made here are thread-safe: they are queued and take effect at the module's next
 * entry call, on the thread that calls the module (so a camera asked to attach is reported
 * by a later Async call on the module object). The getters read values published by the
 * module's thread.
 *
 * Without any call, a module attaches no camera unless the environment variable
 * GLIMMERBOX_SIM_CAMERA names it, read when the module object is opened, for example
 *     GLIMMERBOX_SIM_CAMERA="model=D200;module=D200 Module;attach=1.0"
 * with the keys
 *     model   camera model ("D200", "D80", "D40", "D2X", "D100", "D70", "D50", "D3", "D300",
 *             "D90", "D7000", "D800"; any other name is a camera without live view)
 *     module  module that reports it (default: the model's own module)
 *     attach  seconds after the module is opened (default 0)
 *     size    large image size as WIDTHxHEIGHT (default 960x640)
 *     battery battery level in percent, -1 for mains power (default 87)
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Matches any parameter (capability id) in SimCamera_InjectResult. */
#define SIM_ANY_PARAM 0xFFFFFFFFu

/* Forgets every setting, picture and injected fault; an attached camera is detached (and
 * reported removed). Open objects stay open. */
void SimCamera_Reset(void);

/* Attaches a camera of `model` after `delaySeconds`: the module object then reports the
 * source (id 1) as a child added. */
void SimCamera_Attach(const char* model, double delaySeconds);
/* The camera goes: a transfer in progress ends with a failure, the pictures on the camera
 * are lost and the module object reports the source as removed. */
void SimCamera_Detach(void);
int SimCamera_IsAttached(void);

/* Overrides the camera type code that CNkCapCameraType reports. */
void SimCamera_SetCameraType(uint32_t code);
/* Large image size; the medium and small sizes are 3/4 and 1/2 of it. */
void SimCamera_SetImageSize(uint32_t width, uint32_t height);
/* Bytes per block handed to the data proc (default 262144). */
void SimCamera_SetChunkSize(uint32_t bytes);
/* Each second of a release's exposure (its shutter speed) takes `msPerSecond` ms; while the
 * camera exposes, the module tells nothing, neither the release's completion nor its events.
 * 0, the default: a release is at once. */
void SimCamera_SetExposureScale(uint32_t msPerSecond);
/* Polling interval that CNkCapModuleAsyncRate reports, in milliseconds (default 250). */
void SimCamera_SetAsyncRate(uint32_t milliseconds);
void SimCamera_SetBatteryLevel(int32_t level);
/* Nonzero: completion procs of get, set, listing and enumeration commands are called from
 * the next Async call instead of before the command returns. */
void SimCamera_SetDeferredCompletions(int deferred);

/* The next `times` calls of `command` with parameter `param` (or any, SIM_ANY_PARAM) return
 * `result` without doing anything; a completion proc given with them receives it too. */
void SimCamera_InjectResult(uint32_t command, uint32_t param, int32_t result, uint32_t times);
/* The capability list of every object changes right after each of the next `times` count
 * queries, so the listing that follows answers -124. */
void SimCamera_InjectCapabilityChurn(uint32_t times);
/* The next transfer stops `missingBytes` short of its last file's end and completes with
 * a failure. */
void SimCamera_InjectShortTransfer(uint32_t missingBytes);
/* The camera is detached during the next transfer, after `chunks` blocks. */
void SimCamera_InjectDetachDuringTransfer(uint32_t chunks);
/* The next transfer announces every file as being of `kind` (MAIDFileDataType). */
void SimCamera_InjectFileKind(uint32_t kind);
/* The next transfer sends its files in reverse order (RAW before JPEG for RAW+JPEG). */
void SimCamera_InjectReversedFiles(void);
/* The next transfer's last file announces a total `extraBytes` smaller than the bytes it
 * sends, so its chunks run past the announced end. */
void SimCamera_InjectOverrun(uint32_t extraBytes);

/* Changes what a capability of objects of `objectType` (MAIDObjectType) offers: its
 * operation bits, its visibility bits, or its presence; the camera reports a changed
 * capability for the source. */
void SimCamera_SetCapabilityOperations(uint32_t objectType, uint32_t capability,
                                       uint32_t operations);
void SimCamera_SetCapabilityVisibility(uint32_t objectType, uint32_t capability,
                                       uint32_t visibility);
void SimCamera_RemoveCapability(uint32_t objectType, uint32_t capability);

/* The photographer changes a setting on the camera body: the value (an element index for
 * enumerations and ranges) is set and a changed value is reported. */
void SimCamera_ChangeValue(uint32_t capability, uint32_t value);

/* Objects open in this module, the module object included. */
uint32_t SimCamera_OpenObjectCount(void);
/* Pictures taken and not yet transferred. */
uint32_t SimCamera_PictureCount(void);

/* Pictures taken since the last reset, transferred or not. */
uint32_t SimCamera_TakenCount(void);
/* The length of file `file` of picture `shot` (both from 0, in the order taken; a RAW+JPEG
 * picture has the JPEG as file 0 and the RAW as file 1) as the camera rendered it, or 0 when
 * there is no such file. Copies up to `capacity` bytes of it to `buffer` when not null. */
uint32_t SimCamera_TakenFile(uint32_t shot, uint32_t file, void* buffer, uint32_t capacity);

#ifdef __cplusplus
}
#endif
