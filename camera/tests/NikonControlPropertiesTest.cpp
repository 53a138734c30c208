// NikonControl's properties and their one writer on the main thread,
// setSettingsValueForKey: the key table, the joined status line and the
// white-balance mirror.

#include "NikonControl.h"

#include "NikonControlTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The twelve settings that each have a Values, Selected and Editable property; the no-camera test
// builds the three names by appending the suffix, e.g. "shutter" gives "shutterValues",
// "shutterSelected" and "shutterEditable".
const char* const kSettings[] = {"shutter",     "aperture", "exposureComp", "wbmode",
                                 "wbspec",      "wbtype",   "wbtemp",       "sensitivity",
                                 "compression", "size",     "metering",     "liveViewZoom"};

// The status line joins the lens, focal length, focus mode and exposure texts with five spaces;
// this is that join of their four no-camera texts.
const QString kNoCameraStatus =
    QStringLiteral("Lens: --     Focal Length: --     Focus Mode: --     Exposure: --");

// Each test starts from a fresh NikonControl with no camera attached and, as the first test
// checks, no worker thread, delegate or interval set.
class NikonControlProperties : public ::testing::Test {
protected:
    void SetUp() override {
        control = NikonControl::create();
        // Stopping in SetUp keeps every test body from running on a null control.
        ASSERT_NE(control, nullptr) << "the camera modules of the build could not be loaded";
    }

    // Every update goes through the one writer, setSettingsValueForKey. The default argument is an
    // invalid QVariant, which MissingValueSetsNil uses to reset a key.
    void apply(const char* key, const QVariant& value = QVariant()) {
        control->setSettingsValueForKey({QLatin1String(key), value});
    }

    // Reading through Qt's property system lets the tests loop over names; property() takes a char
    // pointer, hence the Latin-1 conversion.
    QVariant get(const QString& property) const {
        return control->property(property.toLatin1().constData());
    }

    std::unique_ptr<NikonControl> control;
};

TEST_F(NikonControlProperties, StartWithTheNoCameraValues) {
    EXPECT_EQ(control->name(), "Camera: --");
    EXPECT_EQ(control->lens(), "Lens: --");
    EXPECT_EQ(control->focalLength(), "Focal Length: --");
    EXPECT_EQ(control->focusMode(), "Focus Mode: --");
    EXPECT_EQ(control->exposure(), "Exposure: --");
    EXPECT_EQ(control->battery(), "Battery: --");
    EXPECT_EQ(control->status(), kNoCameraStatus);
    for (const char* setting : kSettings) {
        const QString name = QLatin1String(setting);
        EXPECT_TRUE(get(name + "Values").toStringList().isEmpty()) << setting;
        EXPECT_EQ(get(name + "Selected").toUInt(), 0u) << setting;
        EXPECT_FALSE(get(name + "Editable").toBool()) << setting;
    }
    for (const char* flag :
         {"connected", "busy", "lock", "bracketing", "rawjpeg", "canLiveView", "inLiveView"})
        EXPECT_FALSE(get(QLatin1String(flag)).toBool()) << flag;
    // The hour list runs "00" to "24" (25 entries) and the minute list "00" to "60" (61 entries),
    // zero-padded to two digits, so index 7 is "07".
    ASSERT_EQ(control->hours().size(), 25);
    EXPECT_EQ(control->hours().first(), "00");
    EXPECT_EQ(control->hours().last(), "24");
    ASSERT_EQ(control->minutes().size(), 61);
    EXPECT_EQ(control->minutes()[7], "07");
    EXPECT_EQ(control->seconds().last(), "60");
    EXPECT_TRUE(control->captureQueue().isEmpty());
    EXPECT_EQ(control->thread(), nullptr);
    EXPECT_EQ(control->delegate(), nullptr);
    EXPECT_EQ(control->interval(), nullptr);
    EXPECT_TRUE(control->liveViewImage().isNull());
}

TEST_F(NikonControlProperties, EachKeySetsItsProperty) {
    const QStringList speeds = {"1/250 sec", "1/125 sec"};
    struct Case {
        const char* key;
        QVariant value;
    };
    // The cases span flags, texts, string lists and indices; each value is read back and compared
    // with the QVariant that was set.
    const Case cases[] = {
        {"connected", true},
        {"busy", true},
        {"name", QStringLiteral("Camera: Nikon D3")},
        {"battery", QStringLiteral("Battery: 80%")},
        {"focusMode", QStringLiteral("Focus Mode: AF-S")},
        {"shutterValues", speeds},
        {"shutterSelected", 1u},
        {"shutterEditable", true},
        {"exposureCompSelected", 6u},
        {"sizeValues", QStringList{"L", "M", "S"}},
        {"meteringEditable", true},
        {"liveViewZoomSelected", 3u},
        {"compressionValues", QStringList{"Fine"}},
    };
    // The keys are applied once each, in table order, to the same control.
    for (const Case& c : cases) {
        apply(c.key, c.value);
        EXPECT_EQ(get(QLatin1String(c.key)), c.value) << c.key;
    }
}

TEST_F(NikonControlProperties, MissingValueSetsNil) {
    apply("connected", true);
    apply("apertureValues", QStringList{"F2.8"});
    apply("apertureSelected", 4u);
    apply("apertureEditable", true);
    apply("lens", QStringLiteral("Lens: 50mm"));
    // Each key is applied again with no value: flags fall to false, lists and texts to empty,
    // indices to 0.
    for (const char* key :
         {"connected", "apertureValues", "apertureSelected", "apertureEditable", "lens"})
        apply(key);
    EXPECT_FALSE(control->connected());
    EXPECT_TRUE(control->apertureValues().isEmpty());
    EXPECT_EQ(control->apertureSelected(), 0u);
    EXPECT_FALSE(control->apertureEditable());
    EXPECT_TRUE(control->lens().isEmpty());
}

// lock, canLiveView, inLiveView and status are properties but not table keys, shutterMin is no
// property, and the empty key names nothing; none of them may emit a change.
TEST_F(NikonControlProperties, KeysOutsideTheTableChangeNothing) {
    PropertyRecorder recorder(control.get());
    apply("lock", true);
    apply("canLiveView", true);
    apply("inLiveView", true);
    apply("status", QStringLiteral("changed"));
    apply("shutterMin", 3u);
    apply("", true);
    EXPECT_TRUE(recorder.changes().empty()) << recorder.names().join(' ').toStdString();
    EXPECT_FALSE(control->lock());
    EXPECT_FALSE(control->canLiveView());
    EXPECT_EQ(control->status(), kNoCameraStatus);
}

TEST_F(NikonControlProperties, StatusLineFollowsItsFourTexts) {
    PropertyRecorder recorder(control.get());
    // Changing one of the four parts emits that part first, then the recomputed status.
    apply("lens", QStringLiteral("Lens: 18-55mm"));
    EXPECT_EQ(control->status(), "Lens: 18-55mm     Focal Length: --     Focus Mode: --     "
                                 "Exposure: --");
    EXPECT_EQ(recorder.names(), QStringList({"lens", "status"}));
    apply("focalLength", QStringLiteral("Focal Length: 35 mm"));
    apply("focusMode", QStringLiteral("Focus Mode: AF-C"));
    apply("exposure", QStringLiteral("Exposure: -1/3 EV"));
    EXPECT_EQ(control->status(), "Lens: 18-55mm     Focal Length: 35 mm     Focus Mode: AF-C     "
                                 "Exposure: -1/3 EV");

    // Name and battery are not part of the status line, so they emit only their own change.
    recorder.clear();
    apply("name", QStringLiteral("Camera: Nikon D80"));
    apply("battery", QStringLiteral("Battery: Power Supply"));
    EXPECT_EQ(recorder.names(), QStringList({"name", "battery"}));
}

TEST_F(NikonControlProperties, TextsAndListsSignalEverySetFlagsAndIndicesOnlyChanges) {
    PropertyRecorder recorder(control.get());
    // The same five updates run twice. Texts and lists signal on every set, even with an equal
    // value, so they count 2; indices and flags signal only when the value differs, so the repeat
    // adds nothing and they count 1.
    for (int i = 0; i < 2; ++i) {
        apply("name", QStringLiteral("Camera: Nikon D3"));
        apply("shutterValues", QStringList{"1/60 sec"});
        apply("shutterSelected", 2u);
        apply("shutterEditable", true);
        apply("connected", true);
    }
    EXPECT_EQ(recorder.count("name"), 2);
    EXPECT_EQ(recorder.count("shutterValues"), 2);
    EXPECT_EQ(recorder.count("shutterSelected"), 1);
    EXPECT_EQ(recorder.count("shutterEditable"), 1);
    EXPECT_EQ(recorder.count("connected"), 1);
}

// The updates are applied in order to a fresh control, then the wbspec triple and the two source
// indices are checked.
struct MirrorCase {
    const char* name;
    std::vector<std::pair<const char*, QVariant>> updates;
    // Expected wbspec, wbtemp and wbtype triples after the updates.
    QStringList specValues;
    uint specSelected;
    bool specEditable;
    uint tempSelected;
    uint typeSelected;
};

const QStringList kTemps = {"2500K", "3000K", "5200K", "6500K"};
const QStringList kLamps = {"Sodium-Vapor Lamps", "Warm-White Fluorescent"};

// The wbtemp and wbtype triples of a camera, then the updates of the case.
std::vector<std::pair<const char*, QVariant>>
camera(std::vector<std::pair<const char*, QVariant>> then) {
    // Every case starts from a camera whose temperature triple is (kTemps, 2, editable) and whose
    // lamp-type triple is (kLamps, 1, not editable), so mode 12 must show the first and mode 2 the
    // second.
    std::vector<std::pair<const char*, QVariant>> updates = {
        {"wbtempValues", kTemps}, {"wbtempSelected", 2u}, {"wbtempEditable", true},
        {"wbtypeValues", kLamps}, {"wbtypeSelected", 1u}, {"wbtypeEditable", false},
    };
    updates.insert(updates.end(), then.begin(), then.end());
    return updates;
}

TEST_F(NikonControlProperties, WhiteBalanceMirror) {
    // Example: in mode 12 a wbspec index of 1 is written back to wbtemp, giving wbspec 1 and
    // wbtemp 1 while wbtype keeps 1; in mode 0 the same kind of update leaves wbspec at its own 4,
    // its list empty and both sources at 2 and 1.
    const MirrorCase cases[] = {
        {"mode 12 shows the colour temperature", camera({{"wbmodeSelected", 12u}}), kTemps, 2, true,
         2, 1},
        {"mode 2 shows the lamp type", camera({{"wbmodeSelected", 2u}}), kLamps, 1, false, 2, 1},
        {"another mode shows nothing",
         camera({{"wbmodeSelected", 12u}, {"wbmodeSelected", 5u}}),
         {},
         0,
         false,
         2,
         1},
        {"a new temperature index follows in mode 12",
         camera({{"wbmodeSelected", 12u}, {"wbtempSelected", 3u}}), kTemps, 3, true, 3, 1},
        {"a new lamp type is ignored in mode 12",
         camera({{"wbmodeSelected", 12u}, {"wbtypeSelected", 0u}}), kTemps, 2, true, 2, 0},
        {"a new temperature list follows in mode 12",
         camera({{"wbmodeSelected", 12u}, {"wbtempValues", QStringList{"4000K"}}}),
         {"4000K"},
         2,
         true,
         2,
         1},
        {"a wbspec index goes back to wbtemp in mode 12",
         camera({{"wbmodeSelected", 12u}, {"wbspecSelected", 1u}}), kTemps, 1, true, 1, 1},
        {"a wbspec index goes back to wbtype in mode 2",
         camera({{"wbmodeSelected", 2u}, {"wbspecSelected", 0u}}), kLamps, 0, false, 2, 0},
        {"a wbspec index in another mode stays its own",
         camera({{"wbmodeSelected", 0u}, {"wbspecSelected", 4u}}),
         {},
         4,
         false,
         2,
         1},
        {"the mode list and flag leave the mirror alone",
         camera({{"wbmodeSelected", 12u},
                 {"wbmodeValues", QStringList{"Auto"}},
                 {"wbmodeEditable", true}}),
         kTemps, 2, true, 2, 1},
    };
    for (const MirrorCase& c : cases) {
        // A new control per case keeps one case's mode and lists from leaking into the next; it
        // replaces the one made in SetUp.
        control = NikonControl::create();
        ASSERT_NE(control, nullptr);
        for (const auto& [key, value] : c.updates)
            apply(key, value);
        EXPECT_EQ(control->wbspecValues(), c.specValues) << c.name;
        EXPECT_EQ(control->wbspecSelected(), c.specSelected) << c.name;
        EXPECT_EQ(control->wbspecEditable(), c.specEditable) << c.name;
        EXPECT_EQ(control->wbtempSelected(), c.tempSelected) << c.name;
        EXPECT_EQ(control->wbtypeSelected(), c.typeSelected) << c.name;
    }
}

TEST_F(NikonControlProperties, MirrorRunsInsideTheOneUpdate) {
    apply("wbtempValues", kTemps);
    apply("wbtempSelected", 1u);
    PropertyRecorder recorder(control.get());
    // wbtempEditable was never set, so wbspecEditable stays false and, being a flag that did not
    // change, emits nothing.
    apply("wbmodeSelected", 12u);
    // Observers hear the mode and the whole wbspec triple before the call returns.
    EXPECT_EQ(recorder.names(), QStringList({"wbmodeSelected", "wbspecValues", "wbspecSelected"}));
    recorder.clear();
    // Leaving mode 12 empties the wbspec list and drops its index from 1 to 0, so both signal
    // again.
    apply("wbmodeSelected", 7u);
    EXPECT_EQ(recorder.names(), QStringList({"wbmodeSelected", "wbspecValues", "wbspecSelected"}));
    EXPECT_TRUE(control->wbspecValues().isEmpty());
}

TEST_F(NikonControlProperties, WbspecListOutlivesTheListItCameFrom) {
    apply("wbmodeSelected", 12u);
    apply("wbtempValues", QStringList{"3000K", "5000K"});
    // shown holds the list as read at this point, so the later replacement of wbtempValues must
    // not change its contents.
    const QStringList shown = control->wbspecValues();
    // Another list replaces the temperature list; the shown list stays whole.
    apply("wbtempValues", QStringList{"9000K"});
    EXPECT_EQ(shown, QStringList({"3000K", "5000K"}));
    EXPECT_EQ(control->wbspecValues(), QStringList({"9000K"}));
    // An update of wbspecValues outside modes 12 and 2 keeps its own list.
    apply("wbmodeSelected", 0u);
    apply("wbspecValues", QStringList{"own"});
    apply("wbtempValues", QStringList{"1000K"});
    EXPECT_EQ(control->wbspecValues(), QStringList({"own"}));
}

} // namespace
