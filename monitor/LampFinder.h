#pragma once

#include "qovImagemath/LampColour.h"

#include <QRectF>
#include <QtGlobal>

#include <algorithm>
#include <vector>

class QImage;

/// A lamp the finder proposes.
struct FoundLamp
{
    LampColour colour = LampColour::Red;
    /// Fractions of the frame (x, y, width, height, each in 0..1).
    QRectF region;
    /// It lit and went out more than once while watched.
    bool blinking = false;
    /// 0..1: high for a lamp seen to light or go out, lower for one lit
    /// throughout, which a steady coloured object resembles.
    double confidence = 0;
};

/// Finds the lamps of a panel or stack light in the frames of a few seconds:
/// the lit lamps are the most saturated things in the picture. Each look
/// classifies the pixels of a reduced picture with countlit's rules, groups
/// them into blobs of one colour and follows each blob from look to look. A
/// lamp stays where it is; a blob that moves (a passer-by in a red jacket)
/// is no lamp, nor is one seen at a different place on each look (a marker
/// or a part on a conveyor crossing the picture faster than the looks come,
/// which comes back to the same few places), whatever its colour. A lamp
/// that stays dark throughout cannot be found.
///
/// Pure: frames in, lamps out; no widgets, no GStreamer.
///
/// Cost (bench/lampfinder_bench, RelWithDebInfo, one core of the build
/// machine, shared): one look at a 640 x 480 frame 2.1 ms, at 1920 x 1080
/// 2.5 ms, so about 1 % of a core at five looks a second.
class LampFinder
{
public:
    /// Looks at no more than this many frames a second.
    explicit LampFinder(int looksPerSecond = 5);

    /// Looks at the frame (any QImage format; 24-bit BGR and RGB are read
    /// without a copy) when about one look interval (nine tenths of it, for
    /// timer jitter) passed on the ms clock since the last look. Returns
    /// whether it looked.
    bool feed(const QImage &frame, qint64 ms);

    /// How many frames it looked at.
    int looks() const { return m_looks; }

    /// The lamps found so far, ordered as columns from left to right, each
    /// column from top to bottom.
    std::vector<FoundLamp> lamps() const;

    /// One look's lit blobs of the reduced frame, as fractions of the frame;
    /// public for the tests and the benchmark.
    struct Blob
    {
        LampColour colour;
        QRectF region;
        int pixels = 0;
    };
    static std::vector<Blob> blobsOf(const QImage &frame);

private:
    struct Track
    {
        LampColour colour;
        std::vector<int> seenAt; // look indexes, ascending
        std::vector<QRectF> regions;
        bool moved = false;
        bool lit(int look) const { return std::binary_search(seenAt.begin(), seenAt.end(), look); }
    };

    void follow(const std::vector<Blob> &blobs);
    /// Whether the track is one thing that keeps turning up at different
    /// places: most times it came there, another place of its colour went
    /// dark as it came or lit as it went (both, when it came but once, for a
    /// look or two).
    bool jumps(const Track &t) const;

    qint64 m_intervalMs;
    qint64 m_lastLookMs = 0;
    int m_looks = 0;
    std::vector<Track> m_tracks;
};
