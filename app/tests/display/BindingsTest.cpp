// Named bindings: observing a property through its change signal, the record,
// ending a binding, and writing a value back.

#include "Bindings.h"
#include "DisplayTestSupport.h"

#include <gtest/gtest.h>

#include <QTimer>

using namespace glimmerbox;
using displaytest::ImageSource;
using displaytest::PictureSource;

namespace {

// Exercises BindingTable, which ties a name to one property of a QObject and runs a callback when
// that property's change signal fires, and setValueForKeyPath, which writes a property back. The
// tests show that bind succeeds only for an existing object with an existing property that has a
// change signal. They also show that each name holds at most one binding, and that unbinding or
// destroying the observed object stops the callbacks. Each test builds its own table and sources,
// so no state passes between tests.
TEST(Bindings, NotifiesOnChangesOnlyUntilUnbound) {
    BindingTable table;
    ImageSource source;
    int calls = 0;
    // The options map is kept in the record as given, and the callback only counts calls, so the
    // count shows exactly how many change signals reached it.
    ASSERT_TRUE(table.bind(QStringLiteral("image"), &source, QStringLiteral("image"),
                           QVariantMap{{QStringLiteral("k"), 1}}, [&] { ++calls; }));
    EXPECT_EQ(calls, 0) << "no initial notification";

    const BindingRecord* record = table.record(QStringLiteral("image"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->observedObject, &source);
    EXPECT_EQ(record->keyPath, QStringLiteral("image"));
    ASSERT_TRUE(record->options.has_value());
    EXPECT_EQ(record->options->value(QStringLiteral("k")), 1);

    QImage image(3, 2, QImage::Format_RGB32);
    source.setImage(image);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(qvariant_cast<QImage>(table.value(QStringLiteral("image"))).size(), QSize(3, 2));

    // After this, the next setImage must leave the count at 1, and the record must be gone.
    table.unbind(QStringLiteral("image"));
    source.setImage(QImage());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(table.record(QStringLiteral("image")), nullptr);
    table.unbind(QStringLiteral("image")); // nothing bound: nothing happens
}

TEST(Bindings, RebindingEndsTheFirstBinding) {
    BindingTable table;
    ImageSource first;
    ImageSource second;
    int firstCalls = 0;
    int secondCalls = 0;
    ASSERT_TRUE(table.bind(QStringLiteral("image"), &first, QStringLiteral("image"), std::nullopt,
                           [&] { ++firstCalls; }));
    // Binding the same name again replaces the first binding, options included: the record now has
    // no options, first's signal no longer counts, and names still lists one entry.
    ASSERT_TRUE(table.bind(QStringLiteral("image"), &second, QStringLiteral("image"), std::nullopt,
                           [&] { ++secondCalls; }));
    EXPECT_FALSE(table.record(QStringLiteral("image"))->options.has_value());
    first.setImage(QImage());
    second.setImage(QImage());
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(table.names(), QStringList{QStringLiteral("image")});
}

TEST(Bindings, RefusesWhatCannotBeObserved) {
    BindingTable table;
    PictureSource source;
    // Any call of this callback fails the test, so a refused bind must also leave no connection
    // behind.
    const auto never = [] { FAIL(); };
    EXPECT_FALSE(
        table.bind(QStringLiteral("a"), &source, QStringLiteral("missing"), std::nullopt, never));
    EXPECT_FALSE(
        table.bind(QStringLiteral("a"), &source, QStringLiteral("plain"), std::nullopt, never))
        << "a property without a change signal";
    EXPECT_FALSE(
        table.bind(QStringLiteral("a"), nullptr, QStringLiteral("picture"), std::nullopt, never));
    EXPECT_TRUE(table.names().isEmpty());
}

TEST(Bindings, ObservedObjectGoingAwayEndsTheNotificationsSafely) {
    BindingTable table;
    auto source = std::make_unique<ImageSource>();
    int calls = 0;
    ASSERT_TRUE(table.bind(QStringLiteral("image"), source.get(), QStringLiteral("image"),
                           std::nullopt, [&] { ++calls; }));
    // The source is destroyed while still bound: value turns invalid, and the record stays but
    // holds a null observed object.
    source.reset();
    EXPECT_FALSE(table.value(QStringLiteral("image")).isValid());
    ASSERT_NE(table.record(QStringLiteral("image")), nullptr);
    EXPECT_TRUE(table.record(QStringLiteral("image"))->observedObject.isNull());
}

TEST(Bindings, WritingBackIsAPlainPropertyWriteForOrdinaryObjects) {
    ImageSource source;
    QImage image(4, 4, QImage::Format_RGB32);
    // For an ordinary QObject the write goes straight to the named property, so the getter returns
    // the new 4 x 4 image.
    setValueForKeyPath(&source, QStringLiteral("image"), image);
    EXPECT_EQ(source.image().size(), QSize(4, 4));
    setValueForKeyPath(nullptr, QStringLiteral("image"), image); // no crash
}

} // namespace
