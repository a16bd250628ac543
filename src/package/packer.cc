// Placeholder until the pack phase lands.
#include "package/packer.h"

int packTiles(JobSettings*, ConfParser*, int64_t) { return 0; }
