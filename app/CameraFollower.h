#pragma once

#include <QString>
#include <QStringList>

class QComboBox;
class TForm_main;

/// Keeps track of the camera and format in use, so that a camera unplugged
/// and plugged in again, or one that stopped sending frames, is found and
/// bound again in the format it had, and the monitoring hears of its loss
/// and its return.
class CameraFollower
{
public:
    explicit CameraFollower(TForm_main *form);

    /// The user chose a camera: none is in use until a format is chosen.
    void cameraChosen();
    /// The controller bound the camera chosen.
    void cameraBound();
    /// The user chose a format of the bound camera: it is in use now.
    void formatChosen(const QString &format);
    /// The cameras plugged in changed: refreshes the camera list, notes the
    /// loss of the camera in use, and binds it again when it is back.
    void camerasChanged();
    /// The camera in use stopped or resumed sending frames that can be read.
    void framesStopped(bool stopped);

    /// Fills a list from code: no change event, and the field keeps the
    /// text it showed, with no entry selected.
    static void replaceItems(QComboBox *box, const QStringList &items);
    /// Selects an entry as the program's own doing: no change event.
    static void selectQuietly(QComboBox *box, int index);

private:
    bool bindAgain(int index);

    TForm_main *m_form;
    QString m_chosenId;
    QString m_id;
    QString m_name;
    QString m_format;
    QStringList m_formats;
};
