#pragma once
// Reading the attached camera's capabilities into NikonControl's status texts and
// setting triples: all of them when a camera comes, the no-camera values when it
// goes, and single properties when the camera reports a change.
//
// Worker thread only, inside a module call that delivers an event; every value
// is published (and waited for) one property at a time, in a fixed order.

#include "MaidInterface.h"

#include <QString>

#include <optional>

class CameraWorker;
struct tagRefObj;

namespace camera {

// Every mirrored property of the camera whose source node is `source`: the six
// texts, then the triples of shutter, aperture, exposureComp, wbmode, wbtype,
// wbtemp, sensitivity, compression, size, metering and liveViewZoom.
void publishCameraProperties(CameraWorker& worker, tagRefObj* source);

// The texts and triples that stand for no camera, in the same order.
void publishDefaultProperties(CameraWorker& worker);

// The camera changed its capability list or the properties of `capability`.
void refreshCapability(CameraWorker& worker, tagRefObj* source, uint32_t capability);

// The camera changed the value of `capability`.
void refreshValue(CameraWorker& worker, tagRefObj* source, uint32_t capability);

// The camera's current shutter speed as it names it ("1/250", "30", "Bulb"), or nullopt
// when it cannot be read. Worker thread; publishes nothing.
std::optional<QString> currentShutterSpeed(tagRefObj* source);

} // namespace camera
