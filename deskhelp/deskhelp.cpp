#include "deskhelp.h"

bool askyesno(const QString &) { return false; } // stub
bool shellopen(const QString &, const QString &, int) { return false; } // stub
QString folderPart(const QString &) { return {}; } // stub
