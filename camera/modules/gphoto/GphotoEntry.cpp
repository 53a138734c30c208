// The exported C functions of the libgphoto2 module: its entry point and its control
// functions. No exception leaves them.
#include "GphotoCameraControl.h"
#include "GphotoModule.h"

#include <string>

extern "C" {

__attribute__((visibility("default"))) int32_t
MAIDEntryPoint(tagNkMAIDObject* object, uint32_t command, uint32_t param, uint32_t dataType,
               MAIDData data, MAIDCompletionProc completion, MAIDRef completionRef) {
    try {
        return gphotomodule::module().entry(object, command, param, dataType, data, completion,
                                            completionRef);
    } catch (...) {
        return MAIDResultUnexpected;
    }
}

__attribute__((visibility("default"))) void GphotoCamera_AddPort(const char* model,
                                                                 const char* port) {
    if (!model || !port)
        return;
    try {
        gphotomodule::module().addPort(model, port);
    } catch (...) {
        // Out of memory: the port is not added.
    }
}

__attribute__((visibility("default"))) void GphotoCamera_SetTimeScale(double scale) {
    gphotomodule::module().setTimeScale(scale);
}

} // extern "C"
