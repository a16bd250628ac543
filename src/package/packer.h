// The pack phase: stored tiles into .map packages.
#ifndef PACKAGE_PACKER_H_
#define PACKAGE_PACKER_H_

#include <cstdint>

struct JobSettings;
class ConfParser;

const int64_t PACKAGE_SIZE_LIMIT = 2147483647;

// Returns 0, PACK_GUARD or PACK_WRITE_FAILED.
int packTiles(JobSettings* job, ConfParser* conf, int64_t sizeLimit = PACKAGE_SIZE_LIMIT);

#endif  // PACKAGE_PACKER_H_
