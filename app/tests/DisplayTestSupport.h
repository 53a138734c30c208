#pragma once
// Helpers of the histogram and live-view tests: bounded waits, grabs at a pixel ratio of 1, and
// small observable objects to bind views to.

#include "EventWait.h"
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>

namespace displaytest {

// Runs the event loop until `done` or the timeout; false on timeout.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = kEventWaitMs);
// Waits for the pool threads' work and delivers what they posted.
bool settle(int timeoutMs = kEventWaitMs);

// The widget as drawn, at a pixel ratio of 1, over a black window background.
QImage grab(QWidget& widget);
// Writes `image` to $GLIMMERBOX_VIEW_SNAPSHOTS/<name>.png when that is set.
void saveSnapshot(const QImage& image, const QString& name);

QByteArray jpegBytes(const QImage& image, int quality = 90);
bool writeFile(const QString& path, const QByteArray& bytes);

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value);
    ~ScopedEnvironment();

private:
    const char* m_name;
    QByteArray m_old;
};

// An object with an "image" property, as any picture source.
class ImageSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
public:
    QImage image() const { return m_image; }
    void setImage(const QImage& image) {
        m_image = image;
        emit imageChanged();
    }
signals:
    void imageChanged();

private:
    QImage m_image;
};

// An object whose picture has another name.
class PictureSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage picture READ picture WRITE setPicture NOTIFY pictureChanged)
    Q_PROPERTY(int plain READ plain CONSTANT)
public:
    QImage picture() const { return m_picture; }
    void setPicture(const QImage& picture) {
        m_picture = picture;
        emit pictureChanged();
    }
    int plain() const { return 1; }
signals:
    void pictureChanged();

private:
    QImage m_picture;
};

} // namespace displaytest
