/*
 * Builds the program's six transformers once, at construction, and keys them by class name in a
 * sorted map that owns them. Lookups return a borrowed pointer that stays valid while the registry
 * lives. names() lists the keys in the map's sorted order.
 */
#include "ValueTransformerRegistry.h"

#include "FileInfoValueTransformer.h"
#include "PathImageValueTransformer.h"
#include "PathTitleValueTransformer.h"
#include "PropertiesValueTransformer.h"
#include "SelfTimerValueTransformer.h"
#include "SettingsValueTransformer.h"

namespace glimmerbox {

ValueTransformerRegistry::ValueTransformerRegistry(const UserDefaults& defaults) {
    m_transformers.emplace(QStringLiteral("PathImageValueTransformer"),
                           std::make_unique<PathImageValueTransformer>());
    m_transformers.emplace(QStringLiteral("PathTitleValueTransformer"),
                           std::make_unique<PathTitleValueTransformer>());
    m_transformers.emplace(QStringLiteral("FileInfoValueTransformer"),
                           std::make_unique<FileInfoValueTransformer>());
    m_transformers.emplace(QStringLiteral("PropertiesValueTransformer"),
                           std::make_unique<PropertiesValueTransformer>());
    m_transformers.emplace(QStringLiteral("SettingsValueTransformer"),
                           std::make_unique<SettingsValueTransformer>());
    // Only the self-timer transformer keeps the defaults reference, so the defaults must stay
    // alive as long as the registry does.
    m_transformers.emplace(QStringLiteral("SelfTimerValueTransformer"),
                           std::make_unique<SelfTimerValueTransformer>(defaults));
}

ValueTransformerRegistry::~ValueTransformerRegistry() = default;

const ValueTransformer*
ValueTransformerRegistry::valueTransformerForName(const QString& name) const {
    const auto it = m_transformers.find(name);
    // An unknown name gives nullptr without inserting an entry, so the map keeps its six
    // transformers.
    return it == m_transformers.end() ? nullptr : it->second.get();
}

QStringList ValueTransformerRegistry::names() const {
    QStringList result;
    for (const auto& [name, transformer] : m_transformers)
        result << name;
    return result;
}

} // namespace glimmerbox
