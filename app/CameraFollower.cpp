#include "app/CameraFollower.h"

#include "monitor/MonitoringRun.h"
#include "station/Resume.h"
#include "qovdspack/Tqovpai.h"
#include "app/Unit_main.h"

#include <QComboBox>
#include <QSignalBlocker>

CameraFollower::CameraFollower(TForm_main *form)
    : m_form(form)
{
}

void CameraFollower::replaceItems(QComboBox *box, const QStringList &items)
{
    const QString text = box->currentText();
    const QSignalBlocker blocker(box);
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

void CameraFollower::selectQuietly(QComboBox *box, int index)
{
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(index);
}

void CameraFollower::cameraChosen()
{
    m_id.clear();
    m_chosenId.clear();
}

void CameraFollower::cameraBound()
{
    m_chosenId = campai->boundCameraId();
}

void CameraFollower::formatChosen(const QString &format)
{
    m_id = campai->boundCameraId();
    m_name = m_form->run->camera();
    m_format = format;
    m_formats = campai->VideoMediaTypes();
}

void CameraFollower::camerasChanged()
{
    if (!campai)
        return;
    QStringList cameras;
    campai->getcamera(cameras);
    const QStringList ids = campai->cameraIds();
    replaceItems(m_form->cbb1, cameras);
    if (const int chosen = int(ids.indexOf(m_chosenId)); chosen >= 0 && !m_chosenId.isEmpty())
        selectQuietly(m_form->cbb1, chosen);

    if (m_form->resume() && m_form->resume()->camerasChanged())
        return;
    if (m_id.isEmpty())
        return;
    MonitoringRun *run = m_form->run;
    if (!run->cameraLost()) {
        if (!ids.contains(m_id))
            run->setCameraLost(true);
        return;
    }
    // The same camera again: by its identity (its serial in any port), else
    // by its name and formats when no other camera has that name. A second
    // camera of the same model must never stand in for the lost one.
    const QList<int> matches = campai->camerasMatching(m_id, m_name);
    int index = matches.size() == 1 ? matches.first() : -1;
    if (matches.isEmpty() && cameras.count(m_name) == 1)
        index = int(cameras.indexOf(m_name));
    if (index >= 0 && bindAgain(index))
        run->setCameraLost(false);
}

void CameraFollower::framesStopped(bool stopped)
{
    // A camera that hangs or sends only unreadable frames is lost as an
    // unplugged one is, and back once its frames can be read again.
    if (!m_id.isEmpty())
        m_form->run->setCameraLost(stopped);
}

bool CameraFollower::bindAgain(int index)
{
    QStringList formats;
    campai->getvidiosize(index, formats);
    const QString id = campai->boundCameraId();
    const int format = int(formats.indexOf(m_format));
    if (format < 0 || (id != m_id && formats != m_formats))
        return false;
    m_chosenId = id;
    selectQuietly(m_form->cbb1, index);
    replaceItems(m_form->cbb2, formats);
    selectQuietly(m_form->cbb2, format);
    campai->selectandplay(format);
    m_id = id;
    return true;
}
