// The exported C functions of the libgphoto2 module: its entry point and its control
// functions. No exception leaves them.
#include "GphotoCameraControl.h"
#include "GphotoModule.h"

#include <memory>
#include <mutex>
#include <string>

namespace {

using gphotomodule::Module;

// The calls inside the module now, kept apart from the module so that it outlives the
// library's static objects: a call may come while they are being destroyed at exit. Trivially
// destructible on purpose.
struct Calls {
    std::mutex mutex;
    int inside = 0;
    bool ended = false; // the library's static objects are being destroyed
    // The module left in place at exit (see ModuleOwner); never freed.
    Module* left = nullptr;
};
Calls calls;

// The one Module of the library, made at the first call. It is destroyed with the library's
// static objects (when the library is unloaded, or at exit) unless a call is still inside it:
// the program leaves behind at quit a camera worker that is caught in a long transfer, and
// exit may come while that worker is still in libgphoto2 with the module's camera connection.
// Freeing the connection under it would have it write into freed memory, so the module is
// then left as it is, deliberately: the process is ending. Calls after that are refused.
class ModuleOwner {
public:
    ~ModuleOwner() {
        std::lock_guard<std::mutex> lock(calls.mutex);
        calls.ended = true;
        if (calls.inside > 0)
            calls.left = m_module.release();
    }
    Module* module() {
        if (!m_module)
            m_module = std::make_unique<Module>();
        return m_module.get();
    }

private:
    std::unique_ptr<Module> m_module;
};
ModuleOwner owner;

// One call into the module, counted while it lasts; module() is null once the module has
// ended.
class Call {
public:
    Call() {
        std::lock_guard<std::mutex> lock(calls.mutex);
        if (calls.ended)
            return;
        m_module = owner.module();
        ++calls.inside;
    }
    ~Call() {
        if (!m_module)
            return;
        std::lock_guard<std::mutex> lock(calls.mutex);
        --calls.inside;
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    Module* module() const { return m_module; }

private:
    Module* m_module = nullptr;
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t
MAIDEntryPoint(tagNkMAIDObject* object, uint32_t command, uint32_t param, uint32_t dataType,
               MAIDData data, MAIDCompletionProc completion, MAIDRef completionRef) {
    try {
        const Call call;
        if (!call.module())
            return MAIDResultUnexpected;
        return call.module()->entry(object, command, param, dataType, data, completion,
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
        const Call call;
        if (call.module())
            call.module()->addPort(model, port);
    } catch (...) {
        // Out of memory: the port is not added.
    }
}

__attribute__((visibility("default"))) void GphotoCamera_SetTimeScale(double scale) {
    try {
        const Call call;
        if (call.module())
            call.module()->setTimeScale(scale);
    } catch (...) {
        // Out of memory: the scale stays.
    }
}

} // extern "C"
