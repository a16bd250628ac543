// The pack phase: stored tiles into .map packages.
#ifndef PACKAGE_PACKER_H_
#define PACKAGE_PACKER_H_

#include <cstdint>

#include "package/package_format.h"

struct JobSettings;
class ConfParser;


// Returns 0, PACK_GUARD or PACK_WRITE_FAILED.
int packTiles(JobSettings* job, ConfParser* conf, int64_t sizeLimit = PACKAGE_SIZE_LIMIT);

#endif  // PACKAGE_PACKER_H_
