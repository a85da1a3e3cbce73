#pragma once

#include "qovdspack/MediaError.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

/// The alarm player: plays one sound file once through the system's default
/// audio output. No GStreamer type shows here.
class MediaPlayer
{
    Q_DECLARE_TR_FUNCTIONS(MediaPlayer)

public:
    MediaPlayer();
    ~MediaPlayer();

    MediaPlayer(const MediaPlayer &) = delete;
    MediaPlayer &operator=(const MediaPlayer &) = delete;

    void setFileName(const QString &fileName);
    QString fileName() const;

    /// Closes whatever was open, then opens fileName() and waits, at most
    /// about two seconds, until the file is ready to play or has failed.
    /// Throws MediaError with the
    /// multimedia system's message when it cannot be opened.
    void open();
    /// Starts playing the opened file once; does not wait for its end.
    /// Failures after a successful open are ignored.
    void play();
    /// Stops and releases the open file, if any.
    void close();

    bool isPlaying() const;
    /// True when the last successful open() found no audio device, so that
    /// the default output plays into nothing. A sink given through
    /// setAudioSink() is meant as it is and never counts as silent.
    bool outputIsSilent() const;
    /// Playback position in milliseconds, or -1 when unknown.
    qint64 positionMs() const;

    /// Replaces the audio output by a sink described in gst-launch syntax
    /// (for tests, e.g. "fakesink sync=true"). Empty restores the default.
    void setAudioSink(const QString &description);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
