#include "Unit_main.h"
#include "MediaSystem.h"
#include <QApplication>
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    initMediaSystem(&argc, &argv);
    TForm_main form;
    form.show();
    return app.exec();
}
