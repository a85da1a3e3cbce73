#pragma once

#include "qovImagemath/fft2d.h"

#include <QImage>
#include <QPointF>
#include <QString>

#include <vector>

/// Whether the camera still sees what it saw at the start: its own picture
/// watched for being covered, moved, washed out, colourless or frozen. Pure
/// image math on small pictures, one per look.
///
/// The caller scales a frame down with thumbnail() every few seconds (or from
/// frames it decodes anyway), hands the first to takeReference() and each
/// later one to look(), with a steady clock in ms. look() answers the reason
/// in force:
///
/// - a reason is put in force once it showed on 2 looks in a row, so a
///   single damaged frame never makes the camera blind; frozen alone needs no
///   second look, as it only shows after 3 s of identical pictures anyway;
/// - a reason in force is cleared after 2 good looks in a row;
/// - when several reasons show at once the first of covered, washed out,
///   frozen, colourless, moved is reported;
/// - colourless means that the colour the reference had apart from its
///   lights is gone: a reference without colour (lamps behind clear lenses,
///   all dark on a grey machine, or a camera already in black-and-white) is
///   an ordinary start, and a lamp going dark takes only its own colour away.
///   While the caller sees a coloured lamp lit (setColourSeen) the camera
///   plainly sees colour, and the picture is never colourless;
/// - a reference that is itself covered or washed out keeps that reason
///   until the picture no longer shows it (two good looks in a row); the
///   first good picture then becomes the reference.
///
/// Every threshold is absolute or against the reference, and chosen from
/// measurements on the simulated panel (see PictureWatch.cpp).
///
/// Cost (bench/picturewatch_bench, RelWithDebInfo, one core of the build
/// machine): a 1920 x 1080 BGR888 frame's thumbnail 1.4 ms, one look 7.6 ms,
/// so 0.45 % of a core at one look every 2 s, decoding not counted.
class PictureWatch
{
public:
    enum class Reason { None, Covered, Moved, WashedOut, Colourless, Frozen };

    /// "covered", "moved", "washed_out", "colourless", "frozen"; "" for None.
    static QString reasonName(Reason reason);
    /// The frame at 1/8 of its size each way (each pixel the mean of an 8 x 8
    /// block; a remainder at the right and bottom edges is dropped) as
    /// Format_RGB888. Reads Format_BGR888, RGB888, RGB32 and the ARGB32
    /// formats directly, anything else converted first. A frame smaller than
    /// 8 pixels either way gives one pixel that way.
    static QImage thumbnail(const QImage &frame);
    /// The same at 1/scale of its size each way (scale >= 1).
    static QImage thumbnail(const QImage &frame, int scale);

    /// A shift of the scene by more than this share of the width makes the
    /// camera moved (0.03 unless set; more where the lamps follow the move).
    void setMovedLimit(double share) { m_movedShare = share; }
    /// Where the scene is known to be against the reference (a move that
    /// is followed), in fractions of the width and height: the picture is
    /// first matched there. (0, 0) from each new reference on.
    void setExpectedShift(QPointF shift) { m_expected = shift; }

    /// The picture to compare with from now on; forgets every look before.
    void takeReference(const QImage &thumb, qint64 ms);
    /// Why the reference itself is unusable (covered or dark, washed out),
    /// or None. look() answers that reason until the picture no longer shows
    /// it; the first good picture then becomes the reference, and this is
    /// None again.
    Reason reference() const { return m_referenceReason; }
    /// Whether the reference holds no colour at all (a camera in
    /// black-and-white, or a grey scene): the colourless check then has
    /// nothing to lose, and the lamps' colours may not be seen either.
    bool referenceHasNoColour() const { return m_referenceNoColour; }
    /// Whether a coloured lamp is seen lit now (the caller's lamp judgement
    /// knows): proof that the camera sees colour, which ends a colourless
    /// picture at once and keeps it from being colourless while it lasts.
    void setColourSeen(bool seen);
    /// Judges a later picture: the reason in force after it, None while the
    /// picture is usable. Without a reference, always None.
    Reason look(const QImage &thumb, qint64 ms);
    /// Notes a picture between looks for the frozen check alone (a
    /// comparison, none of the rest): a run of identical pictures is then
    /// timed from closer to its start than the last look.
    void glance(const QImage &thumb, qint64 ms);
    /// The latest shift of the picture against the reference that could be
    /// measured, in fractions of the width and height (positive: the scene
    /// moved right or down in the picture). It keeps its value over looks
    /// whose shift cannot be measured.
    QPointF shift() const { return m_shift; }
    /// How clearly the latest look's structure matched the reference's (the
    /// correlation peak over its surroundings, see PictureWatch.cpp); 0
    /// before the first look or without a reference.
    double matchStrength() const { return m_matchStrength; }

    /// What one picture shows, as the checks read it; public for the
    /// measurements in the tests and the benchmark.
    struct Figures
    {
        double meanLuma = 0;     // 0..255
        double lumaSpread = 0;   // standard deviation of the luma
        double brightShare = 0;  // share of pixels over the mean luma by more than BrightMargin
        double clippedShare = 0; // share of near-white pixels (every channel >= ClippedLevel)
        double colouredShare = 0; // share of pixels whose channels differ by ColouredChroma or more
        double meanChroma = 0;    // mean of max - min channel
        // The coloured pixels that are no light (no channel over the mean
        // luma plus BrightMargin): the colour that stays whatever the lamps do.
        double steadyColouredShare = 0;
    };
    static Figures figures(const QImage &thumb);

private:
    /// Whether the picture is the one seen last; starts a new run of
    /// identical pictures when it is not.
    bool sameAgain(const QImage &thumb, qint64 ms);

    struct Structure
    {
        std::vector<fft2d::Complex> spectrum; // of the windowed gradient image
        double edgeShare = 0;                 // share of the pixels on an edge
    };
    // The gradient image's spectrum, or an empty one for a picture of
    // another size than the reference's transform expects.
    Structure structureOf(const QImage &thumb) const;
    Reason seen(const QImage &thumb, qint64 ms);
    // The reason a picture is unusable on its own, without a reference:
    // covered or washed out, or None.
    static Reason unusable(const Figures &f);
    // A look while the reference itself is unusable.
    Reason lookPastSpoiledReference(const QImage &thumb, qint64 ms);
    // Whether the structure no longer matches the reference's in place: it
    // matches best more than 3 % of the width away, or nowhere although the
    // picture has edges enough. Pictures without the edges to tell are not
    // moved. Sets the shift and the match strength on the way.
    bool moved(const QImage &thumb);

    QImage m_reference;
    Figures m_referenceFigures;
    Structure m_referenceStructure;
    Reason m_referenceReason = Reason::None;
    bool m_referenceNoColour = false;
    bool m_colourSeen = false;
    bool m_haveReference = false;
    double m_movedShare = 0.03;
    QPointF m_expected;
    // The transform's size and where the thumbnail sits in it.
    int m_fftWidth = 0, m_fftHeight = 0;

    QImage m_previous;      // the last look's picture
    qint64 m_sameSince = 0; // when the run of identical pictures began

    Reason m_inForce = Reason::None;
    Reason m_candidate = Reason::None;
    int m_candidateLooks = 0;
    int m_goodLooks = 0;
    QPointF m_shift;
    double m_matchStrength = 0;
};
