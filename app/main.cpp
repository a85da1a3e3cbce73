#include "MediaSystem.h"
#include "Unit_main.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lampwatch"));
    QApplication::setDesktopFileName(QStringLiteral("lampwatch"));
    // The window hides in the tray and error boxes come and go: only closing
    // the main window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    initMediaSystem(&argc, &argv);

    const StartOptions options = parseStartOptions(QCoreApplication::arguments());
    TForm_main Form_main(nullptr, options);
    showAtStart(&Form_main, options);
    return app.exec();
}
