/*
 * The camera module interface: the one C entry point that every camera module
 * exports, with the commands, codes and records that cross it. The application
 * and our own modules (camera/modules/) are both built from this header.
 *
 * Layout: the records are plain C structs with natural alignment. On 64-bit
 * Linux the data word (MAIDData) and every pointer field are pointer-sized,
 * so offsets after the first pointer differ from a 32-bit layout; since the
 * application and the modules are compiled from this same header, both sides
 * agree by construction. All integers are little-endian (the host order).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One data word: a value or a pointer, as the data type of the call says. */
typedef uintptr_t MAIDData;
/* An opaque reference handed back untouched to a proc. */
typedef void* MAIDRef;
/* Any proc as stored in a MAIDCallbackRecord; cast to the proc's real type. */
typedef void (*MAIDProc)(void);

/* ---- Commands -------------------------------------------------------------------------- */

enum MAIDCommand {
    MAIDCommandAsync = 0,
    MAIDCommandOpenObject = 1,
    MAIDCommandCloseObject = 2,
    MAIDCommandGetCapabilityCount = 3,
    MAIDCommandGetCapabilityInfo = 4,
    MAIDCommandStartCapability = 5,
    MAIDCommandSetCapability = 6,
    MAIDCommandGetCapability = 7,
    MAIDCommandGetCapabilityArray = 9,
    MAIDCommandEnumerateChildren = 13
};

/* ---- Data types of the data word -------------------------------------------------------- */

enum MAIDDataType {
    MAIDDataTypeNull = 0,
    MAIDDataTypeUnsigned = 3,              /* the value itself */
    MAIDDataTypeIntegerPointer = 5,        /* int32_t* */
    MAIDDataTypeUnsignedPointer = 6,       /* uint32_t* */
    MAIDDataTypeFloatPointer = 7,          /* double* */
    MAIDDataTypeStringPointer = 11,        /* char[MAID_STRING_SIZE], NUL-terminated */
    MAIDDataTypeCallbackPointer = 13,      /* MAIDCallbackRecord* */
    MAIDDataTypeRangePointer = 14,         /* MAIDRangeValue* */
    MAIDDataTypeArrayPointer = 15,         /* tagNkMAIDArray* */
    MAIDDataTypeEnumPointer = 16,          /* MAIDEnumValue* */
    MAIDDataTypeObjectPointer = 17,        /* tagNkMAIDObject* */
    MAIDDataTypeCapabilityInfoPointer = 18 /* tagNkMAIDCapInfo[count] */
};

/* Size of the buffer that receives a string capability, terminating NUL included. */
#define MAID_STRING_SIZE 256

/* ---- Objects ---------------------------------------------------------------------------- */

enum MAIDObjectType {
    MAIDObjectTypeModule = 1,
    MAIDObjectTypeSource = 2,    /* one attached camera */
    MAIDObjectTypeItem = 3,      /* one picture */
    MAIDObjectTypeDataObject = 4 /* the image data of an item */
};

/* Id of the image data object under an item, of the first camera under a module, and of a
 * module's own root node in the client's tree. */
#define MAID_DATA_OBJECT_ID 1u
#define MAID_SOURCE_ID 1u
#define MAID_MODULE_NODE_ID 0x8000u

/* ---- Events (to an object's event proc) ------------------------------------------------- */

enum MAIDEvent {
    MAIDEventChildAdded = 0,        /* data: the child's id */
    MAIDEventChildRemoved = 1,      /* data: the child's id */
    MAIDEventCapabilityChanged = 4, /* data: capability id */
    MAIDEventValueChanged = 6,      /* data: capability id */
    MAIDEventPreviewAdded = 0x107,
    MAIDEventCaptureComplete = 0x108
};

/* ---- Capability operation and visibility bits ------------------------------------------- */

enum MAIDOperation {
    MAIDOperationStart = 0x1,
    MAIDOperationGet = 0x2,
    MAIDOperationSet = 0x4,
    MAIDOperationGetArray = 0x8
};

enum MAIDVisibility {
    MAIDVisibilityUnavailable = 0x20 /* the capability does not apply at present */
};

/* Type field of tagNkMAIDCapInfo. */
enum MAIDCapType {
    MAIDCapTypeProcess = 0,
    MAIDCapTypeBoolean = 1,
    MAIDCapTypeInteger = 2,
    MAIDCapTypeUnsigned = 3,
    MAIDCapTypeFloat = 4,
    MAIDCapTypeString = 8,
    MAIDCapTypeCallback = 10,
    MAIDCapTypeArray = 11,
    MAIDCapTypeEnum = 12,
    MAIDCapTypeRange = 13
};

/* Element type code of MAIDEnumValue and tagNkMAIDArray (informational; clients go by the
 * bytes-per-element field). */
enum MAIDElementType {
    MAIDElementTypeUnsigned = 1,     /* 32-bit unsigned values */
    MAIDElementTypePackedString = 2, /* NUL-separated texts, one byte per element */
    MAIDElementTypeBytes = 3         /* opaque bytes (a live-view frame) */
};

/* ---- Results ---------------------------------------------------------------------------- */

enum MAIDResult {
    MAIDResultOK = 0,
    MAIDResultPending = 1, /* accepted, the work continues */

    /* Failures. */
    MAIDResultAborted = -117,
    MAIDResultNoSource = -118,     /* the camera is gone */
    MAIDResultBusy = -119,         /* the module or camera cannot take the command now */
    MAIDResultBadDataType = -120,  /* the data type does not fit the capability */
    MAIDResultBadParameter = -121, /* a value or index out of range, or a null pointer */
    MAIDResultBadObject = -123,    /* the object is not open, or its id is unknown */
    MAIDResultBufferSize = -124,   /* the capability count changed: list again */
    MAIDResultNoMemory = -125,
    MAIDResultUnexpected = -126,
    MAIDResultNotSupported = -127, /* also returned when no module is addressed */

    /* Vendor results of a start. */
    MAIDResultMemoryFull = 131, /* the camera's memory (card or buffer) cannot take the picture */
    MAIDResultOutOfFocus = 137,
    MAIDResultRetry = 152,        /* the camera asks for the start to be repeated at once */
    MAIDResultStartNotice1 = 164, /* 164 to 166: a start that succeeded with a notice */
    MAIDResultStartNotice2 = 165,
    MAIDResultStartNotice3 = 166
};

/* ---- Capabilities that the application uses --------------------------------------------- */

enum MAIDCapability {
    CNkCapModuleAsyncRate = 0x0001,       /* unsigned: polling interval in milliseconds */
    CNkCapProgressProc = 0x0002,          /* callback (MAIDProgressProc) */
    CNkCapEventProc = 0x0003,             /* callback (MAIDEventProc) */
    CNkCapImageDataProc = 0x0004,         /* callback (MAIDDataProc), data objects */
    CNkCapUIRequestProc = 0x0005,         /* callback (MAIDUIRequestProc), module only */
    CNkCapSourceChildren = 0x0007,        /* enum of 32-bit ids: the pictures on the camera */
    CNkCapSourceName = 0x0009,            /* string */
    CNkCapItemDataTypes = 0x000C,         /* unsigned bits: 0x1 image data */
    CNkCapItemSaved = 0x0F01,             /* unsigned, set on an item: 1 once the program
                                             holds its picture whole on disk; a module that
                                             keeps pictures until then may delete them */
    CNkCapCapture = 0x0011,               /* process: release the shutter */
    CNkCapImageAcquire = 0x0014,          /* process: transfer the image data */
    CNkCapSourceAutoFocus = 0x001E,       /* process: focus */
    CNkCapBatteryLevel = 0x0031,          /* integer: percent, -1 on mains power */
    CNkCapModuleMode = 0x8101,            /* unsigned */
    CNkCapExposureStatus = 0x810B,        /* float: exposure indicator in EV */
    CNkCapCompressionLevel = 0x8110,      /* enum of texts */
    CNkCapShutterSpeed = 0x8112,          /* enum of texts */
    CNkCapAperture = 0x8113,              /* enum of texts */
    CNkCapExposureComp = 0x8115,          /* range, set by step index */
    CNkCapMeteringMode = 0x8116,          /* unsigned: 0 matrix, 1 center, 2 spot */
    CNkCapSensitivity = 0x8117,           /* enum of texts */
    CNkCapWBMode = 0x8118,                /* enum of texts */
    CNkCapFocusMode = 0x8120,             /* unsigned */
    CNkCapFocalLength = 0x8123,           /* float: millimetres */
    CNkCapLensInfo = 0x8144,              /* string */
    CNkCapImageSize = 0x8157,             /* enum of texts */
    CNkCapWBTuneColorTemp = 0x818C,       /* enum of 32-bit kelvin values */
    CNkCapRawJpegImageStatus = 0x81B5,    /* unsigned: 1 for a RAW+JPEG shot */
    CNkCapCameraType = 0x81D7,            /* unsigned: camera type code */
    CNkCapAFCapture = 0x8225,             /* process: focus and release in one */
    CNkCapLiveViewStatus = 0x823E,        /* unsigned: 1 on, 0 off */
    CNkCapLiveViewImageZoomRate = 0x823F, /* enum of texts */
    CNkCapGetLiveViewImage = 0x8247,      /* array: one live-view frame */
    CNkCapWBFluorescentType = 0x824D      /* unsigned: lamp type 0 to 6 */
};

/* Bit of CNkCapItemDataTypes: the item holds image data. */
#define MAID_ITEM_DATA_IMAGE 0x1u

/* ---- Records ---------------------------------------------------------------------------- */

/* An open object. The client allocates it and stores its own reference before the open; the
 * module fills in type, id and its own reference. */
typedef struct tagNkMAIDObject {
    uint32_t objectType; /* enum MAIDObjectType */
    uint32_t id;
    MAIDRef clientReference;
    MAIDRef moduleReference;
} tagNkMAIDObject;

/* One element of the capability list. */
typedef struct tagNkMAIDCapInfo {
    uint32_t id;         /* enum MAIDCapability */
    uint32_t type;       /* enum MAIDCapType */
    uint32_t visibility; /* enum MAIDVisibility bits */
    uint32_t operations; /* enum MAIDOperation bits */
    char description[MAID_STRING_SIZE];
} tagNkMAIDCapInfo;

/* An enumeration, read with MAIDDataTypeEnumPointer. For a list of texts elementCount is the
 * total number of bytes of the packed, NUL-separated texts and bytesPerElement is 1. Before
 * MAIDCommandGetCapabilityArray the client allocates elementCount * bytesPerElement bytes and
 * sets data. */
typedef struct MAIDEnumValue {
    uint32_t elementType; /* enum MAIDElementType */
    uint32_t elementCount;
    uint32_t currentIndex;
    uint32_t defaultIndex;
    uint16_t bytesPerElement;
    uint16_t padding;
    void* data;
} MAIDEnumValue;

/* A range, read with MAIDDataTypeRangePointer; set by step index. */
typedef struct MAIDRangeValue {
    double currentValue;
    double defaultValue;
    uint32_t currentStep;
    uint32_t defaultStep;
    double lower;
    double upper;
    uint32_t steps; /* 0 for a continuous range */
} MAIDRangeValue;

/* An array, read with MAIDDataTypeArrayPointer. As for MAIDEnumValue, the client allocates
 * elementCount * bytesPerElement bytes and sets data before MAIDCommandGetCapabilityArray. */
typedef struct tagNkMAIDArray {
    uint32_t elementType; /* enum MAIDElementType */
    uint32_t elementCount;
    uint32_t dimSize1;
    uint32_t dimSize2;
    uint32_t dimSize3;
    uint16_t bytesPerElement;
    uint16_t reserved;
    void* data;
} tagNkMAIDArray;

/* A callback capability's value. Setting the capability with MAIDDataTypeNull removes it. */
typedef struct MAIDCallbackRecord {
    MAIDProc proc;
    MAIDRef reference; /* handed to the proc as its first argument */
} MAIDCallbackRecord;

/* Type bits of the record in front of every block handed to a data proc. */
enum MAIDDataInfoType { MAIDDataInfoTypeImage = 0x1, MAIDDataInfoTypeFile = 0x10 };

enum MAIDFileDataType {
    MAIDFileDataTypeJPEG = 1,
    MAIDFileDataTypeTIFF = 2,
    MAIDFileDataTypeRAW = 4
};

typedef struct tagNkMAIDDataInfo {
    uint32_t type; /* enum MAIDDataInfoType bits */
} tagNkMAIDDataInfo;

/* The data-info record of a file block (MAIDDataInfoTypeFile set). */
typedef struct tagNkMAIDFileInfo {
    tagNkMAIDDataInfo base;
    uint32_t fileDataType; /* enum MAIDFileDataType */
    uint32_t totalLength;  /* bytes of the whole file */
    uint32_t start;        /* offset of this block in the file */
    uint32_t length;       /* bytes of this block */
    uint8_t diskFile;
    uint8_t removeObject;
} tagNkMAIDFileInfo;

/* The data-info record of a block of rows (MAIDDataInfoTypeFile clear). */
typedef struct MAIDImageInfo {
    tagNkMAIDDataInfo base; /* offset 0 */
    uint32_t totalWidth;    /* 4 */
    uint32_t totalHeight;   /* 8 */
    uint32_t colorSpace;    /* 12 */
    uint32_t blockLeft;     /* 16 */
    uint32_t blockTop;      /* 20 */
    uint32_t blockWidth;    /* 24 */
    uint32_t blockHeight;   /* 28: rows in this block */
    uint32_t rowBytes;      /* 32 */
    uint16_t bitsPerColor;  /* 36 */
    uint16_t samplesPerPixel;
    uint16_t planar;
    uint16_t reserved1;
    uint16_t reserved2;
    uint8_t removeObject; /* 46 */
    uint8_t reserved3;
} MAIDImageInfo;

/* ---- Procs ------------------------------------------------------------------------------ */

/* Called exactly once per command that was given one, with the command's final result: before
 * the entry returns or later from inside an Async call on the same module. */
typedef void (*MAIDCompletionProc)(tagNkMAIDObject* object, uint32_t command, uint32_t param,
                                   uint32_t dataType, MAIDData data, MAIDRef completionRef,
                                   int32_t result);

typedef void (*MAIDEventProc)(MAIDRef reference, uint32_t event, MAIDData data);

/* Receives one block of image data; `info` points at a tagNkMAIDFileInfo or a MAIDImageInfo.
 * The application's proc always returns MAIDResultOK. */
typedef int32_t (*MAIDDataProc)(MAIDRef reference, const tagNkMAIDDataInfo* info,
                                const void* bytes);

/* Progress of a long command: done out of total steps. */
typedef void (*MAIDProgressProc)(MAIDRef reference, uint32_t command, uint32_t param, uint32_t done,
                                 uint32_t total);

/* A request of the module to ask the user something; the answer 0 is what the module assumes
 * when no proc is installed. */
typedef uint32_t (*MAIDUIRequestProc)(MAIDRef reference, const void* request);

/* ---- The entry ------------------------------------------------------------------------- */

/* The one function that every module exports under this name. `object` is null only to open
 * the module itself (MAIDCommandOpenObject, id 0). */
typedef int32_t (*MAIDEntryPointProc)(tagNkMAIDObject* object, uint32_t command, uint32_t param,
                                      uint32_t dataType, MAIDData data,
                                      MAIDCompletionProc completion, MAIDRef completionRef);

#define MAID_ENTRY_POINT_NAME "MAIDEntryPoint"

int32_t MAIDEntryPoint(tagNkMAIDObject* object, uint32_t command, uint32_t param, uint32_t dataType,
                       MAIDData data, MAIDCompletionProc completion, MAIDRef completionRef);

#ifdef __cplusplus
} /* extern "C" */
#define MAID_STATIC_ASSERT static_assert
#else
#define MAID_STATIC_ASSERT _Static_assert
#endif

/* The fixed-width parts of the layouts (the fields before the first pointer). */
MAID_STATIC_ASSERT(sizeof(tagNkMAIDCapInfo) == 272, "a capability list element is 272 bytes");
MAID_STATIC_ASSERT(offsetof(tagNkMAIDFileInfo, removeObject) == 21, "file info layout");
MAID_STATIC_ASSERT(offsetof(MAIDImageInfo, totalHeight) == 8, "image info layout");
MAID_STATIC_ASSERT(offsetof(MAIDImageInfo, blockHeight) == 28, "image info layout");
MAID_STATIC_ASSERT(offsetof(MAIDImageInfo, rowBytes) == 32, "image info layout");
MAID_STATIC_ASSERT(offsetof(MAIDImageInfo, removeObject) == 46, "image info layout");
MAID_STATIC_ASSERT(offsetof(MAIDRangeValue, steps) == 40, "range layout");
MAID_STATIC_ASSERT(offsetof(MAIDEnumValue, bytesPerElement) == 16, "enum layout");
MAID_STATIC_ASSERT(offsetof(tagNkMAIDArray, bytesPerElement) == 20, "array layout");
#undef MAID_STATIC_ASSERT
