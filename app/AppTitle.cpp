#include "AppTitle.h"

QString programTitle(const QString &executablePath)
{
    return executablePath; // stub
}
