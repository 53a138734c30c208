#pragma once
// A one-way conversion of a model value into what a control shows. The windows look a
// transformer up by its class name (ValueTransformerRegistry) and bind it between a
// model property and a control.
//
// Transformers hold no state and run on the main thread. A null input, or one of a
// type the transformer does not take, gives a null QVariant unless the transformer
// says otherwise.

#include <QMetaType>
#include <QVariant>

namespace glimmerbox {

class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;

    // The type of every non-null result.
    virtual QMetaType transformedValueClass() const = 0;
    // None of ours converts back.
    virtual bool allowsReverseTransformation() const { return false; }
    virtual QVariant transformedValue(const QVariant& value) const = 0;
};

} // namespace glimmerbox
