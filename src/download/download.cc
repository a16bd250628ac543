// Placeholder until the download phase lands.
#include "download/download.h"

int downloadTiles(JobSettings*, ConfParser*, bool) { return 0; }
