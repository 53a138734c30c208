#include "SelfTimerSound.h"

#include <QSoundEffect>
#include <QUrl>

namespace glimmerbox {

SelfTimerSoundEffect::SelfTimerSoundEffect(QObject* parent)
    : QObject(parent), m_effect(new QSoundEffect(this)) {
    // Loaded in the background; until it is ready (or when it never is) play() is
    // silent.
    m_effect->setSource(QUrl(QStringLiteral("qrc:/glimmerbox/SelfTimer.wav")));
}

SelfTimerSoundEffect::~SelfTimerSoundEffect() = default;

void SelfTimerSoundEffect::play() {
    if (m_effect->status() == QSoundEffect::Error)
        return;
    m_effect->play();
}

void SelfTimerSoundEffect::stop() {
    m_effect->stop();
}

void SelfTimerSoundEffect::setLoops(bool loops) {
    m_effect->setLoopCount(loops ? QSoundEffect::Infinite : 1);
}

} // namespace glimmerbox
