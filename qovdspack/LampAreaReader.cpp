/*
 * Asks one callback which part of a sample's frame is wanted, converts that part to BGR and passes
 * it to a second callback.
 */
#include "qovdspack/LampAreaReader.h"

#include "qovdspack/Logging.h"

namespace qovdspack {

LampAreaReader::LampAreaReader(std::function<QRect(QSize)> area,
                               std::function<void(const QImage &, const QRect &, QSize)> take)
    : m_area(std::move(area)), m_take(std::move(take))
{
}

LampAreaReader::Read LampAreaReader::operator()(GstSample *sample)
{
    // The regions are placed on the frame as it is, not as its caps say.
    QSize size;
    QString why;
    if (!m_converter.frameSize(sample, &size, &why)) {
        qCDebug(lcCamera, "a lamp sample is skipped: %s", qUtf8Printable(why));
        return Read::Failed;
    }
    // An area reaching past the frame is cut to it: x 600, width 100 in a 640 wide frame leaves
    // width 40; one wholly outside leaves nothing to read.
    const QRect wanted = m_area(size).intersected(QRect(QPoint(0, 0), size));
    if (wanted.isEmpty())
        return Read::Nothing;
    if (!m_converter.toBgr(sample, m_part, &why, wanted)) {
        qCDebug(lcCamera, "a lamp sample is skipped: %s", qUtf8Printable(why));
        return Read::Failed;
    }
    m_take(m_part, wanted, size);
    return Read::Taken;
}

} // namespace qovdspack
