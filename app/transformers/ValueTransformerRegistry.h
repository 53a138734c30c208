#pragma once
// The value transformers of the program, found by their class names
// ("FileInfoValueTransformer", ...), the names the windows refer to them by.
//
// Main thread only. Owns one instance of each transformer.

#include "ValueTransformer.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace glimmerbox {

class UserDefaults;

class ValueTransformerRegistry {
public:
    // `defaults` (read by the self-timer transformer at each call) must outlive the registry.
    explicit ValueTransformerRegistry(const UserDefaults& defaults);
    ~ValueTransformerRegistry();
    ValueTransformerRegistry(const ValueTransformerRegistry&) = delete;
    ValueTransformerRegistry& operator=(const ValueTransformerRegistry&) = delete;

    // Null for a name that is not one of the class names.
    const ValueTransformer* valueTransformerForName(const QString& name) const;
    QStringList names() const;

private:
    std::map<QString, std::unique_ptr<ValueTransformer>> m_transformers;
};

} // namespace glimmerbox
