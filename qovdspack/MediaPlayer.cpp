#include "MediaPlayer.h"

#include <gst/gst.h>

// stub
struct MediaPlayer::Private { QString fileName; };
MediaPlayer::MediaPlayer() : d(std::make_unique<Private>()) {}
MediaPlayer::~MediaPlayer() = default;
void MediaPlayer::setFileName(const QString &f) { d->fileName = f; }
QString MediaPlayer::fileName() const { return d->fileName; }
void MediaPlayer::open() { throw MediaError("not implemented"); }
void MediaPlayer::play() {}
void MediaPlayer::close() {}
bool MediaPlayer::isPlaying() const { return false; }
qint64 MediaPlayer::positionMs() const { return -1; }
void MediaPlayer::setAudioSink(const QString &) {}
