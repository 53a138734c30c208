#pragma once
// One setting change handed from the main thread to the camera worker: the key the
// interface wrote, the value it wrote, the capability that carries it and the index
// the property held before, which is shown again when the camera refuses.

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <cstdint>

struct CameraValueRequest {
    QString key;
    QVariant value;        // as the interface gave it; sent as an unsigned number
    uint32_t capability{}; // a MAIDCapability
    uint reset{};          // the property's value before the change
};

Q_DECLARE_METATYPE(CameraValueRequest)
