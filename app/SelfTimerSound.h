#pragma once
// The sound of the self-timer countdown: played once per second, looped for the last
// seconds before the shot, stopped at the shot.
//
// Main thread only. A sound that could not be loaded plays nothing; the countdown
// then runs silently and nothing else changes.

#include <QObject>

#include <memory>

class QSoundEffect;

namespace glimmerbox {

class SelfTimerSound {
public:
    virtual ~SelfTimerSound() = default;
    virtual void play() = 0;
    virtual void stop() = 0;
    // Looping plays the sound again and again from the next play() until stop().
    virtual void setLoops(bool loops) = 0;
};

// The "SelfTimer" sound built into the program, played through Qt Multimedia.
class SelfTimerSoundEffect : public QObject, public SelfTimerSound {
    Q_OBJECT
public:
    explicit SelfTimerSoundEffect(QObject* parent = nullptr);
    ~SelfTimerSoundEffect() override;

    void play() override;
    void stop() override;
    void setLoops(bool loops) override;

private:
    QSoundEffect* m_effect = nullptr; // child
};

} // namespace glimmerbox
