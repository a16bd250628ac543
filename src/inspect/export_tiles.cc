/*
 * Walks one zoom's package chain cell by cell and hands each exportable tile to a callback. Every
 * cell ends in one count: empty, outside the world, no whole image, or exported. Counts are only
 * added to, so one ExportCounts can sum several zooms.
 */
#include "inspect/export_tiles.h"

#include "package/pack_stop.h"

bool exportableTile(const std::string& bytes, TileFormat* format) {
  *format = tileFormat(bytes);
  return exportableFormat(*format) && imageEndOf(bytes) == ImageEnd::whole;
}

WalkEnd walkZoomTiles(const ExportZoom& zoom, ExportCounts* counts,
                      const std::function<bool(const ExportTile&)>& use) {
  const int64_t world = int64_t{1} << zoom.level;
  std::string bytes;
  for (int32_t row = 0; row < zoom.grid.rows; ++row) {
    for (int32_t column = 0; column < zoom.grid.columns; ++column) {
      if (stopRequested()) return WalkEnd::stopped;
      // Widened before multiplying, so a large grid does not overflow 32 bits: row 2, 5 columns,
      // column 3 gives cell 13.
      const int64_t cell = int64_t{row} * zoom.grid.columns + column;
      const TileKey key = packageTileKey(TileApi::google, zoom.rect, zoom.zoom, row, column);
      if (!zoom.chain.readTile(cell, &bytes)) return WalkEnd::readFailed;
      if (bytes.empty()) {
        ++counts->emptyCells;
        continue;
      }
      if (key.x < 0 || key.x >= world || key.y < 0 || key.y >= world) {
        ++counts->outsideWorld;
        continue;
      }
      ExportTile tile;
      if (!exportableTile(bytes, &tile.format)) {
        ++counts->notImages;
        continue;
      }
      switch (tile.format) {
        case TileFormat::png:
          ++counts->formats.png;
          break;
        case TileFormat::jpeg:
          ++counts->formats.jpeg;
          break;
        default:
          ++counts->formats.webp;
          break;
      }
      tile.cell = cell;
      tile.x = key.x;
      tile.y = key.y;
      // Points at the buffer the next read reuses, so `use` must copy bytes it wants to keep.
      tile.bytes = &bytes;
      // Counted before the call, so a refused tile is included.
      ++counts->tiles;
      if (!use(tile)) return WalkEnd::refused;
    }
  }
  return WalkEnd::done;
}
