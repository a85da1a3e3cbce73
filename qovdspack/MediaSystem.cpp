#include "qovdspack/MediaSystem.h"

#include <gst/gst.h>

void initMediaSystem(int *argc, char ***argv)
{
    gst_init(argc, argv);
}
